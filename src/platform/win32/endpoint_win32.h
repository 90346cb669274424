#pragma once
// The pieces of the Windows pipe endpoint that its tests check on their own:
// the user tag that makes the pipe and mutex names per user, and the pipe's
// security descriptor.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>


#include "util/result.h"

namespace brenk::platform::win32 {

// The SID text with every character that is not an ASCII letter, an ASCII
// digit or "-" replaced by "_" (a surrogate pair is one character, and so is
// an unpaired surrogate).
std::string sanitize_user_tag(std::wstring_view sid_text);

// The current user's SID bytes, from the process token. Errors name the call
// that failed and GetLastError: "OpenProcessToken failed (err 5)".
Result<std::vector<uint8_t>> current_user_sid();

// The sanitised SID text of the current user; "default" when any step fails.
std::string user_tag();

// A security descriptor whose DACL grants FILE_ALL_ACCESS to the current user
// and to nobody else, with the attributes that carry it (not inheritable).
// Built anew for each pipe instance. Not movable: the attributes point into it.
struct PipeSecurity {
  std::vector<uint8_t> sid;
  std::vector<uint64_t> acl;  // 8-byte aligned storage for the ACL
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};
Result<std::unique_ptr<PipeSecurity>> build_pipe_security();

// Opens the client end of the pipe `name` for overlapped reads and writes
// (the server may identify the client, never act as it). While every
// instance is busy it waits up to five seconds for one to be free. The error
// is the system's code: ERROR_FILE_NOT_FOUND when nothing serves that name.
Expected<HANDLE, DWORD> open_pipe_client(const std::wstring& name);

// The two manual-reset events of an overlapped pipe end: one for its reader,
// one for its writer, so the two threads never wait for each other. When
// they cannot be made, `pipe` is closed too and the error is the system's
// text: the caller was handing the pipe over.
struct PipeEvents {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};
Result<PipeEvents> make_pipe_events(HANDLE pipe);

// Writes every byte of `parts` to the overlapped handle `pipe`, waiting on
// `event` (this writer's own) for each write. Small parts (a frame header
// and its body) are joined in `joined` first: one write and one wake-up of
// the reader. Errors: the system's text, or "failed to write whole buffer"
// when a write takes nothing.
Status write_overlapped(HANDLE pipe, HANDLE event, std::vector<uint8_t>& joined,
                        std::span<const std::span<const uint8_t>> parts);

// Whether the process serving the other end of the client pipe `pipe` runs
// as the current user. Errors: "the pipe is served by another user's process
// (pid {pid})", or the step that failed with the system's text ("cannot
// inspect the pipe's server (pid {pid}): ...").
Status check_pipe_server_user(HANDLE pipe);

}  // namespace brenk::platform::win32
