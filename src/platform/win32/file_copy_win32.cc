#include <windows.h>

#include "platform/file_copy.h"
#include "platform/os_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace brenk::platform {
namespace {

// A handle opened only to look at the object's identity.
win32::Handle open_probe(const std::wstring& path) {
  return win32::Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Status copy_file(const std::string& src, const std::string& dst) {
  const std::wstring from = to_wide(src);
  const std::wstring to = to_wide(dst);
  const win32::Handle in = open_probe(from);
  if (!in.ok()) return fail(last_os_error());
  BY_HANDLE_FILE_INFORMATION src_info;
  if (!::GetFileInformationByHandle(in.get(), &src_info)) return fail(last_os_error());
  if (src_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(OsError::of(OsCondition::IsDirectory).text());
  }
  // A console, pipe or device could deliver bytes without end.
  if (::GetFileType(in.get()) != FILE_TYPE_DISK)
    return fail(OsError::of(OsCondition::Invalid).text());
  // The destination may be the source itself (the same path spelt another
  // way, or a hard link): replacing it would destroy what is to be copied.
  if (const win32::Handle out = open_probe(to); out.ok()) {
    BY_HANDLE_FILE_INFORMATION dst_info;
    if (::GetFileInformationByHandle(out.get(), &dst_info) &&
        dst_info.dwVolumeSerialNumber == src_info.dwVolumeSerialNumber &&
        dst_info.nFileIndexHigh == src_info.nFileIndexHigh &&
        dst_info.nFileIndexLow == src_info.nFileIndexLow) {
      return fail(OsError::of(OsCondition::Invalid).text());
    }
  }
  // The system's copy: contents, attributes (read-only among them) and
  // alternate streams, the destination replaced, links followed.
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
    return fail(last_os_error());
  }
  return ok();
}

}  // namespace brenk::platform
