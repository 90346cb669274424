#pragma once
// Whether this program runs under Wine rather than on Windows itself. Wine's
// ntdll exports wine_get_version; Windows' never does.
namespace brenk::platform::win32 {

bool under_wine();

}  // namespace brenk::platform::win32
