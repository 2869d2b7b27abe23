// Faults for a file layer's table of system calls, whatever the table and
// whatever the system: what one fault does and to which calls, the trace of
// the calls made, a fault at the n-th call of any kind, every fault of a
// clean run, and the faults that never fired. A table's own stand-ins
// (support/faulty_calls.h for the POSIX table, tests/win32/faulty_calls.h
// for the Win32 one) ask Hit() at each call whether a fault hits it, and act
// on the answer. Only the C++ library is used here, so that the Linux build
// and the MinGW build take the same harness.
//
// A table is described by a traits type:
//   using Call = ...;     an enumeration with one enumerator per call
//   using Char = ...;     the character type of the names calls are about
//   using Error = ...;    what a call fails with (errno values, Win32 error codes)
//   using Report = ...;   what a status call reports (struct stat on POSIX;
//                         NoReport where the stand-ins change no report)
//   static const char* Name(Call);
//   static std::vector<Error> PlausibleErrors(Call);  errors the call can really give
//   static bool MovesBytes(Call);                     a read or a write
//   static std::string ErrorText(Error);              an error, as a test's message shows it
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// The Report of a table whose stand-ins change no status call's answer.
struct NoReport {};

// A name of the tests' own, all of it plain ASCII, as narrow text.
template <class Char>
std::string Narrow(std::basic_string_view<Char> name) {
  std::string narrow;
  for (const Char c : name) narrow.push_back(static_cast<char>(c));
  return narrow;
}

// What one fault does, and to which calls.
template <class Table>
struct Fault {
  using Call = typename Table::Call;
  Call call;
  typename Table::Error err =
      0;  // the call fails with this error; 0: see `moves`, `edit`, `pretend`
  // Only calls about a name ending so: the name given, either name of a
  // rename or a link (where the table's stand-ins give both), or for a call
  // on a descriptor or a handle the name it was opened under.
  std::basic_string_view<typename Table::Char> on = {};
  int nth = 1;    // the first of the matching calls that it hits
  int times = 1;  // how many matching calls in a row it hits; 0: all from the nth on
  std::optional<std::size_t> moves = {};                   // reads, writes: at most this many bytes
  std::function<void(typename Table::Report&)> edit = {};  // status calls: what they report instead
  bool pretend = false;                                    // succeeds without making the call
  // Runs just before the call it hits is answered: what another program
  // does meanwhile (its own calls go through the table as well).
  std::function<void()> meanwhile = {};
  int seen = 0;  // matching calls so far
  int hits = 0;  // calls it hit

  Fault Nth(int n) const {
    Fault f = *this;
    f.nth = n;
    return f;
  }
  Fault Times(int n) const {
    Fault f = *this;
    f.times = n;
    return f;
  }
  Fault Always() const { return Times(0); }
};

// A call as it was made.
template <class Table>
struct Traced {
  typename Table::Call call;
  std::basic_string<typename Table::Char> name;  // as Fault::on matches it
  unsigned created = 0;  // a call that created a file: its permission bits just after
};

// A fault at the `step`-th call of any kind (counting from 1): one of the
// errors that call can give, picked by `choice`; for a read or a write, one
// choice past their errors moves a single byte instead.
struct StepFault {
  std::size_t step;
  unsigned choice;
};

template <class Table>
class CallFaults {
 public:
  using Call = typename Table::Call;
  using FaultT = Fault<Table>;

  explicit CallFaults(std::vector<FaultT> faults = {}, std::optional<StepFault> step = {})
      : faults_(std::move(faults)), step_(step) {}

  const std::vector<Traced<Table>>& Trace() const { return trace_; }

  // The fault the StepFault became, once its step was reached.
  const std::optional<FaultT>& StepHit() const { return stepHit_; }

  // The faults that hit no call: a test whose fault never fired tested nothing.
  std::vector<std::string> Missed() const {
    std::vector<std::string> missed;
    for (const FaultT& f : faults_) {
      if (f.hits == 0) {
        missed.push_back(std::string(Table::Name(f.call)) + " on \"" + Narrow(f.on) + "\" #" +
                         std::to_string(f.nth));
      }
    }
    return missed;
  }

 protected:
  using NameView = std::basic_string_view<typename Table::Char>;

  // Records the call and answers the fault that hits it, if any.
  FaultT* Hit(Call call, NameView name, NameView otherName = {}) {
    trace_.push_back({call, std::basic_string<typename Table::Char>(name)});
    if (step_ && trace_.size() == step_->step) {
      const std::vector<typename Table::Error> errors = Table::PlausibleErrors(call);
      const bool transfer = Table::MovesBytes(call);
      const std::size_t choices = errors.size() + (transfer ? 1 : 0);
      if (choices > 0) {
        const std::size_t choice = step_->choice % choices;
        stepHit_ = choice < errors.size() ? FaultT{.call = call, .err = errors[choice]}
                                          : FaultT{.call = call, .moves = 1};
        stepHit_->hits = 1;
        return &*stepHit_;
      }
    }
    FaultT* hit = nullptr;
    for (FaultT& f : faults_) {
      if (f.call != call) continue;
      if (!name.ends_with(f.on) && !(!otherName.empty() && otherName.ends_with(f.on))) continue;
      ++f.seen;
      if (hit == nullptr && f.seen >= f.nth && (f.times == 0 || f.seen < f.nth + f.times)) {
        ++f.hits;
        hit = &f;
      }
    }
    if (hit != nullptr && hit->meanwhile) {
      const std::function<void()> meanwhile = hit->meanwhile;
      meanwhile();
    }
    return hit;
  }

  // Notes what a creating call's file looked like at once.
  void NoteCreated(unsigned bits) { trace_.back().created = bits; }

 private:
  std::vector<FaultT> faults_;
  std::optional<StepFault> step_;
  std::optional<FaultT> stepHit_;
  std::vector<Traced<Table>> trace_;
};

// Every step of a clean run, failed in turn with each error it can give
// (and each read or write also cut short to one byte).
template <class Table>
std::vector<Fault<Table>> EveryFaultOf(const std::vector<Traced<Table>>& trace) {
  std::vector<Fault<Table>> faults;
  std::map<typename Table::Call, int> seen;
  for (const Traced<Table>& t : trace) {
    const int nth = ++seen[t.call];
    for (const typename Table::Error err : Table::PlausibleErrors(t.call)) {
      faults.push_back({.call = t.call, .err = err, .nth = nth});
    }
    if (Table::MovesBytes(t.call)) faults.push_back({.call = t.call, .nth = nth, .moves = 1});
  }
  return faults;
}

// A fault as a sweep's message names it: the call, which of its kind, and
// what it does.
template <class Table>
std::string Describe(const Fault<Table>& f) {
  return std::string(Table::Name(f.call)) + " #" + std::to_string(f.nth) + ": " +
         (f.err != 0 ? Table::ErrorText(f.err) : "moves 1 byte");
}

}  // namespace support
