// The one decision of how a save goes (save_plan.h).
#include "rtl/save_plan.h"

#include <algorithm>

namespace rtl::plan {

Decision Decide(const Facts& facts) {
  if (!facts.exists) return {Way::kNewByRename, Because::kNewFile};
  if (facts.sharedFolder && facts.ownedByNeither) {
    return {Way::kRefused, Because::kOtherUsersFileInSharedFolder};
  }
  // What a rename would lose, or what stops it, in the order a save meets it.
  const bool renameImpossible = facts.deleteRefused || facts.temporaryFileRefused ||
                                facts.renameRefused || !facts.ownerCarried ||
                                !facts.attributesCarried;
  Because inPlace = Because::kUsual;
  if (facts.links > 1) {
    // In a shared folder the other name may be a link that another user
    // planted to somebody else's file: only a rename, which touches no
    // other file, may save there.
    if (facts.sharedFolder) {
      return renameImpossible ? Decision{Way::kRefused, Because::kSecondNameOnlyInPlace}
                              : Decision{Way::kByRename, Because::kSecondNameInSharedFolder};
    }
    inPlace = Because::kSecondName;
  } else if (!facts.ownerCarried) {
    inPlace = Because::kOwnerNotCarried;
  } else if (!facts.attributesCarried) {
    inPlace = Because::kAttributesNotCarried;
  } else if (facts.deleteRefused) {
    inPlace = Because::kNoRightToDelete;
  } else if (facts.temporaryFileRefused) {
    inPlace = Because::kNoTemporaryFile;
  } else if (facts.renameRefused) {
    inPlace = Because::kRenameRefused;
  } else {
    return {Way::kByRename, Because::kUsual};
  }
  // Where no record can be written beside the file (its folder allows no
  // new file), a long rewrite goes without one, as one padded write.
  const bool longRewrite = std::max(facts.oldLength, facts.newLength) > kWholeWrite;
  return {Way::kInPlace, inPlace, longRewrite && !facts.recordRefused};
}

const char* NameOf(Way way) {
  switch (way) {
    case Way::kNewByRename:
      return "new by rename";
    case Way::kByRename:
      return "by rename";
    case Way::kInPlace:
      return "in place";
    case Way::kRefused:
      return "refused";
  }
  return "?";
}

const char* NameOf(Because because) {
  switch (because) {
    case Because::kNewFile:
      return "new file";
    case Because::kUsual:
      return "usual";
    case Because::kSecondNameInSharedFolder:
      return "second name in a shared folder";
    case Because::kSecondName:
      return "second name";
    case Because::kOwnerNotCarried:
      return "owner not carried";
    case Because::kAttributesNotCarried:
      return "attributes not carried";
    case Because::kNoRightToDelete:
      return "no right to delete";
    case Because::kNoTemporaryFile:
      return "no temporary file";
    case Because::kRenameRefused:
      return "rename refused";
    case Because::kOtherUsersFileInSharedFolder:
      return "another user's file in a shared folder";
    case Because::kSecondNameOnlyInPlace:
      return "second name only in place";
  }
  return "?";
}

}  // namespace rtl::plan
