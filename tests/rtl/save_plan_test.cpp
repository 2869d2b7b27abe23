// The one decision of how a save goes, for both file layers: the way and
// its reason for each set of facts a layer can gather.
#include "rtl/save_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using rtl::plan::Because;
using rtl::plan::Decide;
using rtl::plan::Decision;
using rtl::plan::Facts;
using rtl::plan::Way;

// Both the computed and the expected decision go through this function, so a failed comparison
// prints readable names instead of enum values. The record flag is part of the text, so two
// decisions that differ only in it still compare unequal.
std::string Describe(const Decision& d) {
  return std::string(rtl::plan::NameOf(d.way)) + ", " + rtl::plan::NameOf(d.because) +
         (d.record ? ", with its record" : "");
}

// The facts of a file of the user's own, of one name, in a private folder,
// 247 bytes saved as 248: changed as each case says.
Facts With(const std::function<void(Facts&)>& change) {
  // Members not named here keep the defaults of Facts, and a case changes only what it is about.
  // Both lengths are below 512, so a case that goes in place expects no record unless it also
  // changes a length.
  Facts facts{.oldLength = 247, .newLength = 248};
  change(facts);
  return facts;
}

TEST(SavePlan, EachSetOfFactsGivesItsWayAndReason) {
  // A row that leaves out the third value of its Decision expects no record.
  const struct {
    const char* what;
    Facts facts;
    Decision decision;
  } cases[] = {
      {"no file yet",
       With([](Facts& f) { f.exists = false; }),
       {Way::kNewByRename, Because::kNewFile}},
      {"no file yet, in a shared folder",
       With([](Facts& f) {
         // The result is the same as in the row above: a shared folder makes no difference while
         // there is no file to replace.
         f.exists = false;
         f.sharedFolder = true;
       }),
       {Way::kNewByRename, Because::kNewFile}},
      {"the usual file", With([](Facts&) {}), {Way::kByRename, Because::kUsual}},
      {"a file of neither this user nor the folder's owner in a private folder",
       With([](Facts& f) { f.ownedByNeither = true; }),
       {Way::kByRename, Because::kUsual}},
      {"a second name", With([](Facts& f) { f.links = 2; }), {Way::kInPlace, Because::kSecondName}},
      {"an owner that cannot be given",
       With([](Facts& f) { f.ownerCarried = false; }),
       {Way::kInPlace, Because::kOwnerNotCarried}},
      {"attributes or ACL entries that cannot be given",
       With([](Facts& f) { f.attributesCarried = false; }),
       {Way::kInPlace, Because::kAttributesNotCarried}},
      {"no right to delete the file",
       With([](Facts& f) { f.deleteRefused = true; }),
       {Way::kInPlace, Because::kNoRightToDelete}},
      {"a folder that refuses the temporary file",
       With([](Facts& f) { f.temporaryFileRefused = true; }),
       {Way::kInPlace, Because::kNoTemporaryFile}},
      {"the rename refused",
       With([](Facts& f) { f.renameRefused = true; }),
       {Way::kInPlace, Because::kRenameRefused}},
      {"the first of several reasons is given",
       With([](Facts& f) {
         // All three facts rule out a rename, and the owner is the one reported. The row does not
         // settle which of the other two would come first.
         f.ownerCarried = false;
         f.temporaryFileRefused = true;
         f.renameRefused = true;
       }),
       {Way::kInPlace, Because::kOwnerNotCarried}},
      {"a second name comes before every other reason",
       With([](Facts& f) {
         // Three links instead of two show that the test is for more than one name, not for
         // exactly two.
         f.links = 3;
         f.attributesCarried = false;
       }),
       {Way::kInPlace, Because::kSecondName}},
      // A rewrite longer than one whole write needs its record.
      {"a second name, a long file",
       With([](Facts& f) {
         f.links = 2;
         f.oldLength = 16 << 20;
         f.newLength = 16 << 20;
       }),
       {Way::kInPlace, Because::kSecondName, true}},
      {"in place, a file that grows past one whole write",
       With([](Facts& f) {
         // The old length stays at 247, so the new length alone, one byte over 512, is enough to
         // call for the record.
         f.renameRefused = true;
         f.newLength = 513;
       }),
       {Way::kInPlace, Because::kRenameRefused, true}},
      {"in place, a file that shrinks to one whole write",
       With([](Facts& f) {
         // The mirror of the row above: the new content fits in 512 bytes, but the old length of
         // 513 still calls for the record. Together the rows show that the longer of the two
         // lengths counts.
         f.renameRefused = true;
         f.oldLength = 513;
         f.newLength = 512;
       }),
       {Way::kInPlace, Because::kRenameRefused, true}},
      {"in place, one whole write exactly",
       With([](Facts& f) {
         // The limit is inclusive: 512 bytes still count as one whole write.
         f.renameRefused = true;
         f.oldLength = 512;
         f.newLength = 512;
       }),
       {Way::kInPlace, Because::kRenameRefused}},
      {"in place, no record possible, one whole write",
       With([](Facts& f) {
         // At 247 and 248 bytes no record is needed, so its refusal changes nothing.
         f.links = 2;
         f.recordRefused = true;
       }),
       {Way::kInPlace, Because::kSecondName}},
      {"in place, no record possible, a long file",
       With([](Facts& f) {
         // The old length of 4096 would call for a record. When none can be made, the save still
         // goes in place, without one, and is not refused.
         f.temporaryFileRefused = true;
         f.recordRefused = true;
         f.oldLength = 4096;
       }),
       {Way::kInPlace, Because::kNoTemporaryFile}},
      {"a record refused means nothing to a rename",
       With([](Facts& f) {
         f.recordRefused = true;
         f.oldLength = 4096;
       }),
       {Way::kByRename, Because::kUsual}},
      // Shared folders: another user can write them.
      {"a shared folder, the usual file",
       With([](Facts& f) { f.sharedFolder = true; }),
       {Way::kByRename, Because::kUsual}},
      {"a shared folder, another user's file",
       With([](Facts& f) {
         // Neither fact refuses a save by itself, as earlier rows show; only the two together do.
         f.sharedFolder = true;
         f.ownedByNeither = true;
       }),
       {Way::kRefused, Because::kOtherUsersFileInSharedFolder}},
      {"a shared folder, another user's file with a second name",
       With([](Facts& f) {
         // Ownership is decided before the link count: without ownedByNeither, these facts give a
         // rename.
         f.sharedFolder = true;
         f.ownedByNeither = true;
         f.links = 2;
       }),
       {Way::kRefused, Because::kOtherUsersFileInSharedFolder}},
      {"a shared folder, a second name",
       With([](Facts& f) {
         // The opposite of a private folder, where a second name leads to a save in place. After a
         // rename the other name keeps the old bytes.
         f.sharedFolder = true;
         f.links = 2;
       }),
       {Way::kByRename, Because::kSecondNameInSharedFolder}},
      {"a shared folder, a second name, the rename refused",
       With([](Facts& f) {
         // The second name rules out writing in place here and the refusal rules out the rename,
         // so no way is left. The next four rows reach the same end through the other facts that
         // prevent a rename.
         f.sharedFolder = true;
         f.links = 2;
         f.renameRefused = true;
       }),
       {Way::kRefused, Because::kSecondNameOnlyInPlace}},
      {"a shared folder, a second name, no temporary file",
       With([](Facts& f) {
         f.sharedFolder = true;
         f.links = 2;
         f.temporaryFileRefused = true;
       }),
       {Way::kRefused, Because::kSecondNameOnlyInPlace}},
      {"a shared folder, a second name, an owner that cannot be given",
       With([](Facts& f) {
         f.sharedFolder = true;
         f.links = 2;
         f.ownerCarried = false;
       }),
       {Way::kRefused, Because::kSecondNameOnlyInPlace}},
      {"a shared folder, a second name, attributes that cannot be given",
       With([](Facts& f) {
         f.sharedFolder = true;
         f.links = 2;
         f.attributesCarried = false;
       }),
       {Way::kRefused, Because::kSecondNameOnlyInPlace}},
      {"a shared folder, a second name, no right to delete",
       With([](Facts& f) {
         f.sharedFolder = true;
         f.links = 2;
         f.deleteRefused = true;
       }),
       {Way::kRefused, Because::kSecondNameOnlyInPlace}},
      {"a shared folder, its owner's file, the rename refused (sticky)",
       With([](Facts& f) {
         // With a single name, writing in place stays open even in a shared folder.
         f.sharedFolder = true;
         f.renameRefused = true;
       }),
       {Way::kInPlace, Because::kRenameRefused}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
  // labelled by its text.
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(Decide(c.facts)), Describe(c.decision)) << c.what;
  }
}

}  // namespace
