#pragma once
// Paths on the daemon's side. The daemon takes paths as given and resolves
// relative ones against its own working directory, which a person cannot
// see; brenk therefore makes them absolute against the daemon's home
// directory first, as scp and sftp do.
#include <string>
#include <string_view>

namespace brenk::client {

// `path` as the daemon should see it: absolute paths unchanged, "~" and
// "~/rest" in `home`, anything else relative to `home`.
std::string resolve_remote(std::string_view path, std::string_view home);

// The last component of `path`, ignoring trailing slashes; empty for "/",
// "", "." and "..", which name no file.
std::string base_name(std::string_view path);

// `dir` and `name` joined with one "/".
std::string join_path(std::string_view dir, std::string_view name);

// The name a transfer writes to until it is complete.
std::string part_name(std::string_view path);

}  // namespace brenk::client
