// Power cuts during a close. A kill leaves every byte the program wrote in
// the kernel's cache, so it only shows the order of the program's own
// steps; a power cut leaves only what was flushed, and the file system may
// have kept the rest in any order the flushes allow. This test records what
// the real program's close (the headless widget set, in this process) does
// to the file system, through the file layer's call table, and then builds
// every state a machine could come back in after a power cut at any moment
// of it, under the weakest persistence model of the local Linux file systems
// (ext4, XFS, Btrfs, tmpfs), as in "All File Systems Are Not Created Equal"
// (OSDI 2014) and LazyFS:
// - a file's bytes are on the disk only up to its last flush (fsync); each
//   write after it may be lost, kept, or kept in part: disk sectors of 512
//   bytes each whole or not at all, and where it lengthened the file, its
//   bytes without the new length, or the new length with zeros instead of
//   its bytes;
// - a change of the folder (a new name, a rename, a removal) is on the disk
//   only once the folder is flushed; of the changes since its last flush any
//   may have been kept and any lost (a rename whole or not at all). Applying
//   each kept subset in the program's order gives every name every file it
//   could hold in any order, so subsets stand for the orders too.
// In every state the settings name must hold one whole version: the file
// before the close (or none, before a first close), the template, or the
// file after one of the five writes, byte for byte as the oracle
// (support/settings_file.h) says a close writes them, or one of them
// followed by bytes that the reading rules drop (the empty lines that pad a
// rewrite in place, the zeros of a lengthening whose bytes were lost),
// which reads the same; anything else in the folder may only be a temporary
// file of the settings file, which the next close removes. Once the close
// has returned, the last version must be there whatever was lost.
//
// The checker is shown to catch what it is for: recordings made wrong on
// purpose (a flush dropped, a rename moved before the flush of its file)
// must each fail it. The program's code is the same in all of them; only the
// record is changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZOR514.h"
#include "forms/application.h"
#include "forms/headless/headless_widgetset.h"
#include "rtl/clock.h"
#include "rtl/fileio_common.h"
#include "rtl/fileio_posix.h"
#include "rtl/inplace_record.h"
#include "settings/inifile.h"
#include "support/bytes.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace {

namespace fs = std::filesystem;
namespace hl = forms::headless;

const std::string kIni = support::kSettingsFileName;
const std::string kRecordName = rtl::record::RecordFileName(std::string_view(kIni));

// The size of a disk sector: written whole or not at all.
constexpr std::size_t kSector = 512;

// The most states one cut may leave in one file that are all built; beyond
// it (a write of many sectors not yet flushed) a fixed sample of them is:
// every piece lost, every piece kept, all but one kept (the first, the
// middle, the last), the first half kept, and random mixtures.
constexpr std::size_t kMaxStatesEachBuilt = 256;

// What a file is besides its bytes: its permission bits and owner.
struct Meta {
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  bool operator==(const Meta&) const = default;
};

std::string Describe(const Meta& m) {
  char text[64];
  std::snprintf(text, sizeof text, "mode %04o, owner %u:%u", m.mode, m.uid, m.gid);
  return text;
}

// One step of a close that changes what a power cut can leave.
struct Op {
  enum Kind {
    kWrite,     // bytes into a file
    kTruncate,  // a file's length set
    kSyncFile,  // a file's bytes, length and metadata flushed
    kSyncDir,   // the folder's names flushed
    kName,      // a name given to a file (a new file, a link)
    kRename,    // a name moved to another
    kUnname,    // a name removed
    kChmod,     // a file's permission bits set (`length`)
    kChown,     // a file's owner (`offset`) and group (`length`) set
  };
  Kind kind;
  int file = -1;  // the file written, cut, flushed or changed; the file a name gets
  std::size_t offset = 0;
  std::string bytes = {};
  std::size_t length = 0;
  std::string name = {};  // the name set or removed; a rename's new name
  std::string from = {};  // a rename's old name
};

bool IsFolderChange(const Op& op) {
  return op.kind == Op::kName || op.kind == Op::kRename || op.kind == Op::kUnname;
}

bool IsMetaChange(const Op& op) { return op.kind == Op::kChmod || op.kind == Op::kChown; }

// What the folder held before the close, and what the close's files were:
// each name's file, each file's bytes before, each file's metadata when the
// close first met it (created or found), and each file's identity as the
// in-place record names it.
struct Folder {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;
  std::map<int, Meta> meta;
  std::map<int, std::string> identity;
};

// Records, through the file layer's call table, the steps of the calls made
// while it lives. Files are told apart by numbers of its own, since a file
// system may give a removed file's inode number to the next new one. Names
// are those of the working folder (the layer works from folder handles, and
// the close only ever names its own file and temporary files beside it).
class Recorder {
 public:
  explicit Recorder(bool unnamedFiles) : unnamedFiles_(unnamedFiles) {
    active_ = this;
    for (const fs::directory_entry& e : fs::directory_iterator(".")) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string name = e.path().filename().string();
      const int file = FileOf(st, false);
      names_[name] = file;
      before_.names[name] = file;
      before_.bytes[file] = support::ReadBytes(name);
    }
    rtl::posix::SystemCalls table = rtl::posix::kSystemCalls;
    table.openat = [](int dir, const char* name, int flags, mode_t mode) {
      return active_->Openat(dir, name, flags, mode);
    };
    table.close = [](int fd) {
      active_->fds_.erase(fd);
      return rtl::posix::kSystemCalls.close(fd);
    };
    table.pwrite = [](int fd, const void* buffer, std::size_t size, off_t offset) {
      const ssize_t n = rtl::posix::kSystemCalls.pwrite(fd, buffer, size, offset);
      if (n > 0) {
        active_->Add(
            {.kind = Op::kWrite,
             .file = active_->FileOfFd(fd),
             .offset = static_cast<std::size_t>(offset),
             .bytes = std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(n))});
      }
      return n;
    };
    table.ftruncate = [](int fd, off_t length) {
      const int rc = rtl::posix::kSystemCalls.ftruncate(fd, length);
      if (rc == 0) {
        active_->Add({.kind = Op::kTruncate,
                      .file = active_->FileOfFd(fd),
                      .length = static_cast<std::size_t>(length)});
      }
      return rc;
    };
    table.fchmod = [](int fd, mode_t mode) {
      const int rc = rtl::posix::kSystemCalls.fchmod(fd, mode);
      if (rc == 0) {
        active_->Add({.kind = Op::kChmod, .file = active_->FileOfFd(fd), .length = mode & 07777});
      }
      return rc;
    };
    table.fchown = [](int fd, uid_t owner, gid_t group) {
      const int rc = rtl::posix::kSystemCalls.fchown(fd, owner, group);
      if (rc == 0) {
        active_->Add(
            {.kind = Op::kChown, .file = active_->FileOfFd(fd), .offset = owner, .length = group});
      }
      return rc;
    };
    table.fsync = [](int fd) {
      const int rc = rtl::posix::kSystemCalls.fsync(fd);
      if (rc == 0) {
        const int file = active_->FileOfFd(fd);
        active_->Add(file < 0 ? Op{.kind = Op::kSyncDir} : Op{.kind = Op::kSyncFile, .file = file});
      }
      return rc;
    };
    table.renameat = [](int fromDir, const char* from, int toDir, const char* to) {
      const int rc = rtl::posix::kSystemCalls.renameat(fromDir, from, toDir, to);
      if (rc == 0) active_->Rename(from, to);
      return rc;
    };
    table.linkat = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
      const int rc = rtl::posix::kSystemCalls.linkat(fromDir, from, toDir, to, flags);
      if (rc == 0) active_->Link(fromDir, from, to, flags);
      return rc;
    };
    table.unlinkat = [](int dir, const char* name, int flags) {
      const int rc = rtl::posix::kSystemCalls.unlinkat(dir, name, flags);
      if (rc == 0 && flags == 0) active_->Unname(name);
      return rc;
    };
    rtl::posix::calls = table;
  }
  ~Recorder() {
    rtl::posix::calls = rtl::posix::kSystemCalls;
    active_ = nullptr;
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The folder before, with the metadata and identity of every file seen.
  Folder Before() const {
    Folder folder = before_;
    folder.meta = meta_;
    folder.identity = identity_;
    return folder;
  }
  const std::vector<Op>& Ops() const { return ops_; }
  // Names that are no plain leaf of the working folder (none expected).
  const std::vector<std::string>& Strays() const { return strays_; }

 private:
  int Openat(int dir, const char* name, int flags, mode_t mode) {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && !unnamedFiles_) {
      errno = EOPNOTSUPP;  // a file system without unnamed files
      return -1;
    }
    const int fd = rtl::posix::kSystemCalls.openat(dir, name, flags, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (rtl::posix::kSystemCalls.fstat(fd, &st) != 0) return fd;
    if (S_ISDIR(st.st_mode)) {
      fds_[fd] = -1;
      return fd;
    }
    const bool created = unnamed || (flags & O_EXCL) != 0;
    fds_[fd] = FileOf(st, created);
    if (created && !unnamed) {
      Leaf(name);
      Add({.kind = Op::kName, .file = fds_[fd], .name = name});
    }
    return fd;
  }

  void Link(int fromDir, const char* from, const char* to, int flags) {
    int file = -1;
    if ((flags & AT_EMPTY_PATH) != 0) {
      file = FileOfFd(fromDir);
    } else if (std::string_view(from).starts_with("/proc/self/fd/")) {
      file = FileOfFd(std::stoi(std::string(from).substr(14)));
    } else {
      file = names_.count(from) != 0 ? names_[from] : -1;
    }
    Leaf(to);
    Add({.kind = Op::kName, .file = file, .name = to});
  }

  void Rename(const char* from, const char* to) {
    Leaf(from);
    Leaf(to);
    const int file = names_.count(from) != 0 ? names_[from] : -1;
    Add({.kind = Op::kRename, .file = file, .name = to, .from = from});
  }

  void Unname(const char* name) {
    Leaf(name);
    Add({.kind = Op::kUnname, .name = name});
  }

  void Add(Op op) {
    if (op.kind == Op::kName) names_[op.name] = op.file;
    if (op.kind == Op::kRename) {
      names_.erase(op.from);
      names_[op.name] = op.file;
    }
    if (op.kind == Op::kUnname) names_.erase(op.name);
    ops_.push_back(std::move(op));
  }

  void Leaf(std::string_view name) {
    if (name.find('/') != std::string_view::npos) strays_.emplace_back(name);
  }

  // The recorder's number for the file `st` describes; a new one for a file
  // just created, whose metadata and identity are noted.
  int FileOf(const struct stat& st, bool created) {
    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    if (created || inodes_.count(key) == 0) {
      const int file = next_++;
      inodes_[key] = file;
      meta_[file] = {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
      std::string identity;
      for (const std::uint64_t part :
           {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}) {
        for (int i = 0; i < 8; ++i) identity.push_back(static_cast<char>((part >> (8 * i)) & 0xFF));
      }
      identity_[file] = identity;
    }
    return inodes_[key];
  }
  int FileOfFd(int fd) const {
    const auto found = fds_.find(fd);
    return found == fds_.end() ? -1 : found->second;
  }

  inline static Recorder* active_ = nullptr;
  bool unnamedFiles_;
  Folder before_;
  std::vector<Op> ops_;
  std::vector<std::string> strays_;
  std::map<std::string, int> names_;
  std::map<std::pair<dev_t, ino_t>, int> inodes_;
  std::map<int, int> fds_;  // descriptor -> file, -1 for the folder
  std::map<int, Meta> meta_;
  std::map<int, std::string> identity_;
  int next_ = 0;
};

// What the checker found.
struct Verdict {
  long long states = 0;            // states built and checked
  std::vector<std::string> wrong;  // the first few states that were wrong, described
  bool lastVersionStands = false;  // after the close, the last version was there
  long long wrongStates = 0;
  long long sampledCuts = 0;  // cuts whose states in a file were too many to build all
  long long recovered = 0;    // states the next opening finishes from a record

  bool Holds() const { return wrong.empty() && lastVersionStands; }
};

// The versions the settings name may hold, whether no file is one, and the
// metadata the file must have.
struct Versions {
  bool noFile = false;
  std::vector<std::string> files;  // the last is the close's result
  Meta meta;
};

// The ways each pending write piece or cut may have reached the disk: not
// at all, whole, and for a piece that lengthens the file also without the
// new length (its bytes cut at the old one) or as the new length alone
// (zeros instead of its bytes).
enum class Piece { kLost, kKept, kKeptShort, kZeros };

// A state a file may be in after a cut.
struct FileState {
  std::string bytes;
  Meta meta;
};

class Checker {
 public:
  Checker(const Folder& before, std::vector<Op> ops, Versions versions)
      : before_(before), ops_(std::move(ops)), versions_(std::move(versions)) {}

  // `firstWrong`: stop at the first wrong state (a mutant needs no more).
  Verdict Run(bool firstWrong = false) {
    Verdict v;
    for (std::size_t p = 0; p <= ops_.size() && !(firstWrong && v.wrongStates > 0); ++p) {
      CheckAt(p, v);
    }
    // Once the close returned: everything it flushed, and nothing else.
    const std::map<std::string, int> names = NamesAt(ops_.size(), {});
    const auto f = names.find(kIni);
    v.lastVersionStands = f != names.end() &&
                          DurableBytes(f->second, ops_.size()) == versions_.files.back() &&
                          DurableMeta(f->second, ops_.size()) == versions_.meta;
    return v;
  }

 private:
  // Index of the last op of `kind` (on `file`, where given) before `p`; -1
  // when none.
  long LastBefore(std::size_t p, Op::Kind kind, int file = -1) const {
    for (long i = static_cast<long>(p) - 1; i >= 0; --i) {
      const Op& op = ops_[static_cast<std::size_t>(i)];
      if (op.kind == kind && (file < 0 || op.file == file)) return i;
    }
    return -1;
  }

  // The names after the folder's changes before its last flush before `p`,
  // and then the pending ones in `kept`.
  std::map<std::string, int> NamesAt(std::size_t p, const std::vector<std::size_t>& kept) const {
    std::map<std::string, int> names = before_.names;
    const long flushed = LastBefore(p, Op::kSyncDir);
    const auto apply = [&names](const Op& op) {
      if (op.kind == Op::kName) names[op.name] = op.file;
      if (op.kind == Op::kRename) {
        names.erase(op.from);
        names[op.name] = op.file;
      }
      if (op.kind == Op::kUnname) names.erase(op.name);
    };
    for (long i = 0; i < flushed; ++i) {
      if (IsFolderChange(ops_[static_cast<std::size_t>(i)]))
        apply(ops_[static_cast<std::size_t>(i)]);
    }
    for (const std::size_t i : kept) apply(ops_[i]);
    return names;
  }

  static void Apply(std::string& bytes, const Op& op, std::size_t offset, std::size_t length,
                    Piece how) {
    if (how == Piece::kLost) return;
    if (op.kind == Op::kTruncate) {
      bytes.resize(op.length, '\0');
      return;
    }
    const std::size_t had = bytes.size();
    if (bytes.size() < offset + length) bytes.resize(offset + length, '\0');
    if (how != Piece::kZeros) bytes.replace(offset, length, op.bytes, offset - op.offset, length);
    if (how == Piece::kKeptShort) bytes.resize(std::max(had, offset));
  }

  static void ApplyMeta(Meta& meta, const Op& op) {
    if (op.kind == Op::kChmod) meta.mode = static_cast<unsigned>(op.length);
    if (op.kind == Op::kChown) {
      meta.uid = static_cast<unsigned>(op.offset);
      meta.gid = static_cast<unsigned>(op.length);
    }
  }

  // A file's bytes from its flushed steps before `p` (the last one asked
  // for is kept: cuts in a row mostly ask for the same).
  const std::string& DurableBytes(int file, std::size_t p) const {
    const long synced = LastBefore(p, Op::kSyncFile, file);
    if (durableFile_ == file && durableSynced_ == synced) return durable_;
    const auto found = before_.bytes.find(file);
    std::string bytes = found == before_.bytes.end() ? std::string() : found->second;
    for (long i = 0; i < synced; ++i) {
      const Op& op = ops_[static_cast<std::size_t>(i)];
      if (op.file == file && (op.kind == Op::kWrite || op.kind == Op::kTruncate)) {
        Apply(bytes, op, op.offset, op.kind == Op::kWrite ? op.bytes.size() : 0, Piece::kKept);
      }
    }
    durableFile_ = file;
    durableSynced_ = synced;
    durable_ = std::move(bytes);
    return durable_;
  }

  // A file's metadata from its flushed steps before `p`.
  Meta DurableMeta(int file, std::size_t p) const {
    Meta meta = before_.meta.at(file);
    const long synced = LastBefore(p, Op::kSyncFile, file);
    for (long i = 0; i < synced; ++i) {
      const Op& op = ops_[static_cast<std::size_t>(i)];
      if (op.file == file) ApplyMeta(meta, op);
    }
    return meta;
  }

  // Every metadata the file may have after a cut at `p`: each change since
  // its last flush kept or lost.
  std::vector<Meta> PossibleMetas(int file, std::size_t p) const {
    std::vector<const Op*> pending;
    for (std::size_t i = static_cast<std::size_t>(LastBefore(p, Op::kSyncFile, file) + 1); i < p;
         ++i) {
      if (ops_[i].file == file && IsMetaChange(ops_[i])) pending.push_back(&ops_[i]);
    }
    std::vector<Meta> metas;
    for (std::uint32_t subset = 0; subset < (1u << pending.size()); ++subset) {
      Meta meta = DurableMeta(file, p);
      for (std::size_t k = 0; k < pending.size(); ++k) {
        if ((subset & (1u << k)) != 0) ApplyMeta(meta, *pending[k]);
      }
      if (std::find(metas.begin(), metas.end(), meta) == metas.end()) metas.push_back(meta);
    }
    return metas;
  }

  // Every content the file may have after a cut at `p` (a sample of them
  // where there are too many to build: see kMaxStatesEachBuilt).
  std::vector<std::string> PossibleBytes(int file, std::size_t p, Verdict& v) const {
    const std::string& durable = DurableBytes(file, p);
    struct Pending {
      const Op* op;
      std::size_t offset;
      std::size_t length;
      std::vector<Piece> ways;  // how it may have reached the disk
    };
    std::vector<Pending> pieces;
    for (std::size_t i = static_cast<std::size_t>(LastBefore(p, Op::kSyncFile, file) + 1); i < p;
         ++i) {
      const Op& op = ops_[i];
      if (op.file != file) continue;
      if (op.kind == Op::kTruncate) pieces.push_back({&op, 0, 0, {Piece::kLost, Piece::kKept}});
      if (op.kind != Op::kWrite) continue;
      for (std::size_t at = op.offset; at < op.offset + op.bytes.size();) {
        const std::size_t end = std::min(op.offset + op.bytes.size(), (at / kSector + 1) * kSector);
        std::vector<Piece> ways = {Piece::kLost, Piece::kKept};
        if (end > durable.size()) ways.push_back(Piece::kKeptShort);
        if (at >= durable.size()) ways.push_back(Piece::kZeros);
        pieces.push_back({&op, at, end - at, std::move(ways)});
        at = end;
      }
    }
    const auto build = [&](const std::vector<std::size_t>& way) {
      std::string bytes = durable;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        Apply(bytes, *pieces[k].op, pieces[k].offset, pieces[k].length, pieces[k].ways[way[k]]);
      }
      return bytes;
    };
    std::size_t all = 1;
    for (const Pending& piece : pieces) {
      all = all > kMaxStatesEachBuilt ? all : all * piece.ways.size();
    }
    std::vector<std::string> possible;
    if (all <= kMaxStatesEachBuilt) {
      std::vector<std::size_t> way(pieces.size(), 0);  // each piece's way, counted like an odometer
      for (;;) {
        possible.push_back(build(way));
        std::size_t k = 0;
        while (k < pieces.size() && ++way[k] == pieces[k].ways.size()) way[k++] = 0;
        if (k == pieces.size()) break;
      }
      return possible;
    }
    ++v.sampledCuts;
    const std::size_t n = pieces.size();
    std::vector<std::vector<std::size_t>> samples = {std::vector<std::size_t>(n, 0),
                                                     std::vector<std::size_t>(n, 1)};
    for (const std::size_t lost : {std::size_t{0}, n / 2, n - 1}) {
      samples.emplace_back(n, 1);
      samples.back()[lost] = 0;
    }
    samples.emplace_back(n, 0);
    std::fill(samples.back().begin(), samples.back().begin() + static_cast<long>(n / 2), 1);
    std::mt19937 random(static_cast<unsigned>(p * 7919 + static_cast<std::size_t>(file)));
    for (int i = 0; i < 8; ++i) {
      std::vector<std::size_t> way(n);
      for (std::size_t k = 0; k < n; ++k) way[k] = random() % pieces[k].ways.size();
      samples.push_back(std::move(way));
    }
    for (const std::vector<std::size_t>& way : samples) possible.push_back(build(way));
    return possible;
  }

  // What the next opening makes of a record of the settings file `file` in
  // the state `record`: the bytes it finishes the rewrite with, or nothing
  // (not complete, or for another file: the opening removes it unused).
  std::optional<std::string> Finishes(const std::string& record, int file) const {
    const auto cached = decoded_.find(record.size());
    std::optional<rtl::record::Record> found;
    if (cached != decoded_.end() && cached->second.first == record) {
      found = cached->second.second;
    } else {
      found = rtl::record::Decode(record);
      decoded_[record.size()] = {record, found};
    }
    if (!found || found->identity != before_.identity.at(file)) return std::nullopt;
    return found->bytes;
  }

  void CheckAt(std::size_t p, Verdict& v) const {
    std::vector<std::size_t> pending;
    for (std::size_t i = static_cast<std::size_t>(LastBefore(p, Op::kSyncDir) + 1); i < p; ++i) {
      if (IsFolderChange(ops_[i])) pending.push_back(i);
    }
    if (pending.size() > 20) {
      v.wrong.emplace_back("more than 20 folder changes without a flush of the folder");
      ++v.wrongStates;
      return;
    }
    for (std::uint32_t subset = 0; subset < (1u << pending.size()); ++subset) {
      std::vector<std::size_t> kept;
      for (std::size_t k = 0; k < pending.size(); ++k) {
        if ((subset & (1u << k)) != 0) kept.push_back(pending[k]);
      }
      const std::map<std::string, int> names = NamesAt(p, kept);
      std::string strays;
      for (const auto& [name, file] : names) {
        if (name != kIni && name != kRecordName && before_.names.count(name) == 0 &&
            !rtl::IsTempFileNameOf(std::string_view(name), std::string_view(kIni))) {
          strays += name + " ";
        }
      }
      const auto judge = [&](const std::optional<std::string>& file, const Meta& meta,
                             const char* how) {
        ++v.states;
        bool whole = !file ? versions_.noFile : false;
        for (const std::string& version : versions_.files) {
          if (file && support::ReadsAs(*file, version, support::Padding::kDroppedBytes))
            whole = true;
        }
        const bool metaRight = !file || meta == versions_.meta;
        if (whole && metaRight && strays.empty()) return;
        ++v.wrongStates;
        if (v.wrong.size() < 3) {
          v.wrong.push_back("a cut after step " + std::to_string(p) + " of " +
                            std::to_string(ops_.size()) + ", " + std::to_string(kept.size()) +
                            " of " + std::to_string(pending.size()) +
                            " folder changes kept: the settings name holds " +
                            (file ? "\"" + file->substr(0, 300) + "\"" + how +
                                        (metaRight ? "" : ", " + Describe(meta))
                                  : std::string("nothing")) +
                            (strays.empty() ? "" : "; other names: " + strays));
        }
      };
      const auto f = names.find(kIni);
      if (f == names.end()) {
        judge(std::nullopt, {}, "");
        continue;
      }
      // A record beside the file: in the states where it is complete and
      // for this file, the next opening finishes the rewrite from it,
      // whatever the file holds.
      bool fileAsItIs = true;
      const auto r = names.find(kRecordName);
      if (r != names.end()) {
        fileAsItIs = false;
        std::vector<std::string> finished;
        for (const std::string& record : PossibleBytes(r->second, p, v)) {
          std::optional<std::string> bytes = Finishes(record, f->second);
          if (!bytes) {
            fileAsItIs = true;
          } else if (std::find(finished.begin(), finished.end(), *bytes) == finished.end()) {
            finished.push_back(std::move(*bytes));
          }
        }
        for (const std::string& bytes : finished) {
          for (const Meta& meta : PossibleMetas(f->second, p)) {
            ++v.recovered;
            judge(bytes, meta, " (finished from the record)");
          }
        }
      }
      if (!fileAsItIs) continue;
      const std::vector<Meta> metas = PossibleMetas(f->second, p);
      for (const std::string& bytes : PossibleBytes(f->second, p, v)) {
        for (const Meta& meta : metas) judge(bytes, meta, "");
      }
    }
  }

  const Folder& before_;
  std::vector<Op> ops_;
  Versions versions_;
  mutable int durableFile_ = -1;
  mutable long durableSynced_ = -2;
  mutable std::string durable_;
  // Records decoded, by size: the record's bytes and what they decoded to.
  mutable std::map<std::size_t, std::pair<std::string, std::optional<rtl::record::Record>>>
      decoded_;
};

// Recordings made wrong on purpose: what a careless change of the save
// would do to its steps.
struct Mutant {
  const char* name;
  std::function<std::vector<Op>(const Folder&, std::vector<Op>)> make;
};

bool IsNewFile(const Folder& before, int file) { return before.bytes.count(file) == 0; }

// The file that got the in-place record's name, if any.
std::set<int> RecordFiles(const std::vector<Op>& ops) {
  std::set<int> files;
  for (const Op& op : ops) {
    if (op.kind == Op::kName && op.name == kRecordName) files.insert(op.file);
  }
  return files;
}

const Mutant kTemporaryFlushRemoved{
    "the temporary file's flush removed", [](const Folder& before, std::vector<Op> ops) {
      std::erase_if(ops, [&](const Op& op) {
        return op.kind == Op::kSyncFile && IsNewFile(before, op.file);
      });
      return ops;
    }};

const Mutant kRenameBeforeFlush{
    "the rename moved before the temporary file's flush",
    [](const Folder& /*before*/, std::vector<Op> ops) {
      for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != Op::kRename) continue;
        for (std::size_t j = i; j-- > 0;) {
          if (ops[j].kind == Op::kSyncFile && ops[j].file == ops[i].file) {
            const Op rename = ops[i];
            ops.erase(ops.begin() + static_cast<long>(i));
            ops.insert(ops.begin() + static_cast<long>(j), rename);
            break;
          }
        }
      }
      return ops;
    }};

const Mutant kFolderFlushRemoved{
    "the folder's flush removed", [](const Folder& /*before*/, std::vector<Op> ops) {
      std::erase_if(ops, [](const Op& op) { return op.kind == Op::kSyncDir; });
      return ops;
    }};

const Mutant kModeAfterFlush{"the temporary file's mode set after its flush",
                             [](const Folder& /*before*/, std::vector<Op> ops) {
                               for (std::size_t i = 0; i < ops.size(); ++i) {
                                 if (ops[i].kind != Op::kChmod) continue;
                                 for (std::size_t j = i + 1; j < ops.size(); ++j) {
                                   if (ops[j].kind == Op::kSyncFile && ops[j].file == ops[i].file) {
                                     const Op chmod = ops[i];
                                     ops.insert(ops.begin() + static_cast<long>(j) + 1, chmod);
                                     ops.erase(ops.begin() + static_cast<long>(i));
                                     break;
                                   }
                                 }
                               }
                               return ops;
                             }};

const Mutant kFlushBeforeCutRemoved{"the flush between the rewrite in place and its cut removed",
                                    [](const Folder& /*before*/, std::vector<Op> ops) {
                                      for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
                                        if (ops[i].kind == Op::kSyncFile &&
                                            ops[i + 1].kind == Op::kTruncate &&
                                            ops[i + 1].file == ops[i].file) {
                                          ops.erase(ops.begin() + static_cast<long>(i));
                                        }
                                      }
                                      return ops;
                                    }};

const Mutant kFlushAfterLengtheningRemoved{
    "the flush after a rewrite in place lengthened the file removed",
    [](const Folder& before, std::vector<Op> ops) {
      for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
        if (ops[i].kind == Op::kWrite && ops[i].offset > 0 && !IsNewFile(before, ops[i].file) &&
            ops[i + 1].kind == Op::kSyncFile && ops[i + 1].file == ops[i].file) {
          ops.erase(ops.begin() + static_cast<long>(i) + 1);
        }
      }
      return ops;
    }};

// A rewrite in place of a file that shrinks, written without its padding:
// the new bytes alone, the old file's end after them until the cut.
const Mutant kPaddingDropped{
    "the rewrite in place written without its padding",
    [](const Folder& before, std::vector<Op> ops) {
      for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != Op::kWrite || ops[i].offset != 0 || IsNewFile(before, ops[i].file)) {
          continue;
        }
        for (std::size_t j = i + 1; j < ops.size(); ++j) {
          if (ops[j].file != ops[i].file) continue;
          if (ops[j].kind == Op::kWrite) break;
          if (ops[j].kind == Op::kTruncate && ops[j].length < ops[i].bytes.size()) {
            ops[i].bytes.resize(ops[j].length);
            break;
          }
        }
      }
      return ops;
    }};

const Mutant kRecordFlushRemoved{"the in-place record's flush removed",
                                 [](const Folder& /*before*/, std::vector<Op> ops) {
                                   const std::set<int> records = RecordFiles(ops);
                                   std::erase_if(ops, [&](const Op& op) {
                                     return op.kind == Op::kSyncFile && records.count(op.file) != 0;
                                   });
                                   return ops;
                                 }};

const Mutant kRecordNameFlushRemoved{"the folder's flush after the in-place record's name removed",
                                     [](const Folder& /*before*/, std::vector<Op> ops) {
                                       for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
                                         if (ops[i].kind == Op::kName &&
                                             ops[i].name == kRecordName &&
                                             ops[i + 1].kind == Op::kSyncDir) {
                                           ops.erase(ops.begin() + static_cast<long>(i) + 1);
                                         }
                                       }
                                       return ops;
                                     }};

// A settings file whose every value the close changes the bytes of
// (leading zeros, minute 99), so that each of its five writes is a version
// of its own; each write makes it shorter.
const support::FileForm kPrevious{.values = {"099", "010", "030", "0100", "0500"}};

// One whose every write makes it shorter by more than a line end, so that
// a rewrite that left the old end after the new text would be read.
const support::FileForm kShrinking{
    .values = {"000000099", "000000010", "000000030", "0000000100", "0000000500"}};

// One whose writes each make it longer: the keys are added one by one.
const support::FileForm kGrowing{.comments = false, .values = {"1"}};

// A hand-written file of 16 MiB: a section of the user's own after the two.
support::FileForm Large() {
  std::string notes = "\r\n[Notes]\r\n";
  for (std::size_t i = 0; notes.size() < (std::size_t{16} << 20); ++i) {
    notes += "Note" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
  }
  support::FileForm form = kPrevious;
  form.extra = std::move(notes);
  return form;
}

struct CloseCase {
  const char* name;
  std::optional<support::FileForm> before;  // nullopt: no file yet
  bool secondName = false;                  // the file has a second name: saved in place
  bool unnamedFiles = true;                 // the file system has unnamed temporary files
  std::vector<const Mutant*> mutants;
};

void PrintTo(const CloseCase& s, std::ostream* os) { *os << s.name; }

class CrashStates : public ::testing::TestWithParam<CloseCase> {};

// The real close, recorded; every state of it checked; each mutant of the
// recording caught.
TEST_P(CrashStates, EveryStateAPowerCutCanLeaveReadsAsOneWholeVersion) {
  const CloseCase& s = GetParam();
  support::ScratchWorkingDir dir("crash");
  if (s.before) {
    support::WriteBytes(kIni, support::TextOf(*s.before));
    ASSERT_EQ(::chmod(kIni.c_str(), 0644), 0);
  }
  if (s.secondName) {
    ASSERT_EQ(::link(kIni.c_str(), "second name"), 0);
  }

  // What the close records: this opening's minute and the window where the
  // file put it.
  rtl::SetClockSource([] {
    return rtl::TDateTime{.year = 2026, .month = 12, .day = 20, .hour = 14, .minute = 23};
  });
  support::Recorded values{.opened = 23};
  if (s.before) {
    const TIniFile ini(kIni);
    values = support::OpeningReads([&](const support::Key& key) {
      return ini.ReadInteger(std::string(key.section), std::string(key.name), key.fallback);
    });
    values.opened = 23;
  }
  const std::array<std::string, 6> states = support::CloseStates(s.before, values);
  // A first close's file has the mode of a new file; a later one keeps the
  // file's own.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const Meta meta{s.before ? 0644u : (0666u & ~static_cast<unsigned>(mask)), ::geteuid(),
                  ::getegid()};
  const Versions versions{
      .noFile = !s.before, .files = {states.begin(), states.end()}, .meta = meta};

  std::optional<Recorder> recorder;
  forms::Application.Release();
  hl::Reset();
  hl::SetExecutablePath("/opt/zor514/ZOR514");
  hl::RequestClose();
  recorder.emplace(s.unnamedFiles);
  const int exitCode = forms::RunEntry(ZOR514Main);
  const Folder before = recorder->Before();
  const std::vector<Op> ops = recorder->Ops();
  const std::vector<std::string> strays = recorder->Strays();
  recorder.reset();
  forms::Application.Release();
  rtl::SetClockSource({});

  ASSERT_EQ(exitCode, 0);
  ASSERT_TRUE(hl::Dialogs().empty()) << hl::Dialogs().front().text;
  ASSERT_TRUE(support::ReadBytes(kIni) == versions.files.back())
      << "the close wrote something else";
  ASSERT_EQ(strays, std::vector<std::string>{}) << "names outside the working folder";

  const Verdict verdict = Checker(before, ops, versions).Run();
  EXPECT_EQ(verdict.wrong, std::vector<std::string>{});
  EXPECT_TRUE(verdict.lastVersionStands)
      << "the close's result was not on the disk when it returned";
  std::printf(
      "%s: %zu recorded steps, %lld states checked (%lld finished from a record; %lld cuts "
      "sampled), %lld wrong\n",
      s.name, ops.size(), verdict.states, verdict.recovered, verdict.sampledCuts,
      verdict.wrongStates);

  for (const Mutant* m : s.mutants) {
    SCOPED_TRACE(m->name);
    const Verdict caught = Checker(before, m->make(before, ops), versions).Run(true);
    EXPECT_FALSE(caught.Holds()) << "the checker did not catch the mutant";
    std::printf("  mutant \"%s\": caught after %lld states%s\n", m->name, caught.states,
                caught.lastVersionStands ? "" : ", the result not on the disk");
  }
}

const std::vector<const Mutant*> kByRenameMutants = {&kTemporaryFlushRemoved, &kRenameBeforeFlush,
                                                     &kFolderFlushRemoved};
const std::vector<const Mutant*> kLaterByRenameMutants = {
    &kTemporaryFlushRemoved, &kRenameBeforeFlush, &kFolderFlushRemoved, &kModeAfterFlush};

INSTANTIATE_TEST_SUITE_P(
    Closes, CrashStates,
    ::testing::Values(
        CloseCase{"FirstClose", std::nullopt, false, true, kByRenameMutants},
        CloseCase{"LaterClose", kPrevious, false, true, kLaterByRenameMutants},
        CloseCase{"InPlaceClose", kPrevious, true, true, {&kFlushBeforeCutRemoved}},
        CloseCase{"InPlaceCloseThatShrinksByMoreThanALineEnd",
                  kShrinking,
                  true,
                  true,
                  {&kFlushBeforeCutRemoved, &kPaddingDropped}},
        CloseCase{"InPlaceCloseThatGrows", kGrowing, true, true, {&kFlushAfterLengtheningRemoved}},
        CloseCase{"InPlaceCloseOfA16MiBFile",
                  Large(),
                  true,
                  true,
                  {&kRecordFlushRemoved, &kRecordNameFlushRemoved}},
        CloseCase{"FirstCloseWithoutUnnamedFiles", std::nullopt, false, false, kByRenameMutants},
        CloseCase{"LaterCloseWithoutUnnamedFiles", kPrevious, false, false, kLaterByRenameMutants}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
