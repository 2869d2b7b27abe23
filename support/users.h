// Code run as another user, for tests of files that other users share: a
// forked child that drops to the user and group given and hands back what
// the code returned.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace support {

// The user and group an unprivileged child runs as ("nobody").
inline constexpr uid_t kNobody = 65534;
// Another user and group, besides nobody, for tests of shared folders.
inline constexpr uid_t kOtherUser = 65533;

// Runs `fn` in a forked child as user `uid` with group `gid` and the
// supplementary groups `groups`, and returns what it returned ("child
// failed: ..." when the child did not end normally). Needs root.
std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()>& fn,
                  std::vector<gid_t> groups = {});

// Runs `fn` as an unprivileged user and returns what it returned. When this
// process is root, `fn` runs in a forked child that first drops to the user
// and group nobody; otherwise it runs here.
std::string RunUnprivileged(const std::function<std::string()>& fn);

}  // namespace support
