#pragma once
// File contents between a client and the disk: chunked pull and push, whole
// writes, previews and pasted data dropped into the temporary directory.
// Every file is opened and closed within one call; nothing stays open between
// requests. Failure texts are the reply messages ("cannot open file: {e}").
// Safe to call from any number of threads at once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brenk::files {

inline constexpr size_t kMaxChunk = 262144;       // MAX_CHUNK
inline constexpr uint64_t kMaxPreview = 2097152;  // MAX_PREVIEW
inline constexpr std::string_view kPastePrefix = "brenk-paste-";
inline constexpr size_t kPastesKept = 20;
inline constexpr std::string_view kDefaultPasteExt = "png";

// ---- PullFile

// How many bytes one pull reads: the smaller of `len` and kMaxChunk.
size_t chunk_len(uint32_t len);

// The end-of-file flag of a chunk: fewer bytes than wanted were read, or
// offset + n (saturating) reaches the length the file had when opened.
bool chunk_reaches_eof(uint64_t offset, size_t n, size_t wanted, uint64_t length);

struct Pulled {
  size_t n = 0;  // bytes placed at the start of the buffer
  bool eof = false;
};

// Reads up to buf.size() bytes of `path` from byte `offset` straight into
// `buf` (the caller sizes it with chunk_len). Fails with "cannot open file:",
// "cannot stat file:", "cannot seek file:" (offsets of 2^63 and more) or
// "cannot read file:" followed by the system text.
Result<Pulled> pull_file(const std::string& path, uint64_t offset, std::span<uint8_t> buf);

// ---- PushFile

// Writes `data` (at most kMaxChunk bytes; the caller checks) at `offset`.
// Offset 0 creates the file or empties an existing one first; any other
// offset needs an existing file, and a position past its end extends it.
// Fails with "cannot open file:", "cannot seek file:" or "cannot write file:".
Status push_file(const std::string& path, uint64_t offset, std::span<const uint8_t> data);

// ---- WriteFile

// Creates or truncates `path` and writes `contents`; parents are not made.
// Fails with "cannot write file: {e}".
Status write_file(const std::string& path, std::string_view contents);

// ---- PreviewFile

struct Preview {
  std::string content;
  uint64_t size = 0;  // the file's length from its metadata
  bool too_large = false;
  bool binary = false;

  friend bool operator==(const Preview&, const Preview&) = default;
};

// The most bytes a preview returns: `max_bytes` within 1..kMaxPreview,
// otherwise kMaxPreview.
uint64_t preview_limit(uint64_t max_bytes);

// The preview of a file of length `size` whose bytes are `bytes` (read after
// the size test passed): binary when any byte is NUL, else the text with
// ill-formed UTF-8 replaced by U+FFFD.
Preview classify_preview(uint64_t size, std::string_view bytes);

// The whole preview: too large by metadata alone (nothing is read), else the
// classification of the content. At most the limit is read, so a file that
// grows meanwhile or a device without end cannot make the read unbounded.
// Fails with "cannot stat file: {e}" or "cannot read file: {e}".
Result<Preview> preview_file(const std::string& path, uint64_t max_bytes);

// ---- WriteTempFile

// The paste extension: the ASCII letters and digits of `ext`, at most the
// first 8, lower-cased; "png" when none.
std::string paste_extension(std::string_view ext);

// "brenk-paste-{pid}-{seq}.{ext}".
std::string paste_file_name(uint32_t pid, uint64_t seq, std::string_view ext);

// "brenk-paste-{pid}-{seq}-{16 random hex digits}.{ext}": the name a paste
// takes when its usual name is already taken by an entry it may not replace.
// Same prefix and extension, so pruning treats it as any other paste.
std::string unpredictable_paste_file_name(uint32_t pid, uint64_t seq, std::string_view ext);

// How many unpredictable names a paste tries after its usual one was taken.
inline constexpr int kPasteNameRetries = 8;

// The process-wide paste sequence: 0 for the first call of a process, then
// one more per call, from any thread.
uint64_t next_paste_seq();

// The user's temporary directory: TMPDIR when set and not empty, else "/tmp";
// on Windows the system's temporary path (from TMP, TEMP or the profile),
// which ends in a separator.
std::string temp_dir();

struct PasteFile {
  std::string path;
  int64_t mtime_ns = 0;
};

// Which of `found` (in listing order) to remove so that kPastesKept stay:
// the oldest by modification time, equal times in listing order. Indices
// into `found`, oldest first.
std::vector<size_t> pastes_to_prune(const std::vector<PasteFile>& found);

// Removes the oldest paste files of `dir` beyond kPastesKept. Only entries
// this user owns are considered. Never fails; removal errors are ignored.
void prune_pastes(const std::string& dir);

// Writes `data` to a new paste file in the temporary directory (mode 0600,
// never through a link, never into another user's file; a stale entry of
// the same name owned by this user is replaced; a name taken by an entry it
// may not replace makes it try unpredictable names), prunes old paste files
// and returns the new file's path. The sequence value is used up even when
// the write fails. Fails with "temp write failed: {e}".
Result<std::string> write_temp_file(std::span<const uint8_t> data, std::string_view ext);

}  // namespace brenk::files
