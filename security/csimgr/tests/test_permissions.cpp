// Permission sets and their two conversions from and to rights masks.
#include <vector>

#include "csitest.h"

namespace {

// Checks how permission sets store, clear and enumerate values, and how they turn into rights
// masks and back. A set has a slot for each of the thirteen rights listed here: twelve single bits
// and 0xFFFFFFFF, which stands for "all". permissionsFromMask fills the slots, and
// maskFromPermissions walks a set's cursor to rebuild the mask. RequestedPermissions lends such a
// set for one scope, and the tests change, nest and keep these sets to show that no change leaks
// into another check.
constexpr uint32_t kAllRights[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0xFFFFFFFF};

// Lists the rights that have a value, whether granted or denied, in the set's own order. Begin and
// End must be paired, since the set owns what the cursor points to. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
std::vector<uint32_t> enumerate(IQXPermissions* set) {
  std::vector<uint32_t> rights;
  QXPermissionCursor cursor = nullptr;
  EXPECT_EQ(set->BeginPermissions(&cursor), S_OK);
  uint32_t right = 0;
  while (set->NextPermission(cursor, &right) == S_OK) rights.push_back(right);
  EXPECT_EQ(set->EndPermissions(cursor), S_OK);
  return rights;
}

TEST(CsiPermissions, MaskFiveGrantsTwoAndDeniesTheRest) {
  qx::Reference<CCsiPermissions> set = csimgr::permissionsFromMask(0x5);
  for (uint32_t right : kAllRights) {
    // Starts at 7, neither granted nor denied, so a call that succeeds without writing the value
    // is caught.
    QXBOOL16 granted = 7;
    ASSERT_EQ(set->GetPermission(right, &granted), S_OK) << std::hex << right;
    EXPECT_EQ(granted, (right == 0x1 || right == 0x4) ? 1 : 0) << std::hex << right;
  }
  EXPECT_EQ(csimgr::maskFromPermissions(set.get()), 0x5u);
}

TEST(CsiPermissions, MasksRoundTrip) {
  struct Case {
    uint32_t mask;
    uint32_t back;
  };
  // "all" is granted only by the full mask; bits outside the rights drop.
  const Case cases[] = {{0, 0}, {0xFFF, 0xFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x1000, 0}, {0x80000201, 0x201}};
  // For example 0x80000201 is 0x80000000 + 0x200 + 0x1; the top bit matches no right and drops,
  // leaving 0x201. 0xFFF has all twelve bits and still does not become "all".
  for (const Case& c : cases) {
    qx::Reference<CCsiPermissions> set = csimgr::permissionsFromMask(c.mask);
    EXPECT_EQ(csimgr::maskFromPermissions(set.get()), c.back) << std::hex << c.mask;
    // Even mask 0 yields thirteen entries: rights that are not granted are stored as denied, not
    // left out.
    EXPECT_EQ(enumerate(set.get()).size(), 13u);
  }
}

// The requested set of a check holds what a fresh set of the same mask
// holds; a change to it is its own (copied first), and the next check of
// the mask gets the mask's values again.
TEST(CsiPermissions, RequestedSetsAreFreshAndCopiedOnChange) {
  const uint32_t masks[] = {0, 0x5, 0x1005, 0xFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000201, 0x400};
  for (uint32_t mask : masks) {
    qx::Reference<CCsiPermissions> fresh = csimgr::permissionsFromMask(mask);
    {
      // The inner scope ends this request before `next` asks for the same mask, so the changes
      // below would show up there if they had reached the shared values.
      const csimgr::RequestedPermissions requested(mask);
      IQXPermissions* set = requested.get();
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(csimgr::maskFromPermissions(set), csimgr::maskFromPermissions(fresh.get())) << std::hex << mask;
      EXPECT_EQ(enumerate(set), enumerate(fresh.get())) << std::hex << mask;
      EXPECT_EQ(set->SetPermission(0x800, 1), S_OK);
      EXPECT_EQ(set->ClearPermission(0x2), S_OK);
      EXPECT_EQ(set->SetPermission(0x3, 1), CSI_E_BAD_RIGHT);
      QXBOOL16 granted = 0;
      EXPECT_EQ(set->GetPermission(0x800, &granted), S_OK);
      EXPECT_EQ(granted, QX_TRUE16);
      // A cleared right has no value at all, which is E_FAIL and not a denial; that also leaves
      // twelve entries of the thirteen.
      EXPECT_EQ(set->GetPermission(0x2, &granted), E_FAIL);
      EXPECT_EQ(fresh->GetPermission(0x2, &granted), S_OK);
      EXPECT_EQ(enumerate(set).size(), 12u);
    }
    const csimgr::RequestedPermissions next(mask);
    EXPECT_EQ(csimgr::maskFromPermissions(next.get()), csimgr::maskFromPermissions(fresh.get())) << std::hex << mask;
    EXPECT_EQ(enumerate(next.get()).size(), 13u);
  }
  // Masks that differ only outside the rights read the same values.
  EXPECT_EQ(csimgr::sharedPermissions(0x1005), csimgr::sharedPermissions(0x5));
  // 0x7FFFFFFF grants the twelve bits but not "all", so it cannot share values with the full mask.
  EXPECT_NE(csimgr::sharedPermissions(0x7FFFFFFF), csimgr::sharedPermissions(0xFFFFFFFF));
}

// A check inside a check, and a check after a plug-in kept the set, each
// get a set of their own.
TEST(CsiPermissions, ANestedOrKeptSetIsNeverReused) {
  qx::Reference<IQXPermissions> kept;
  {
    const csimgr::RequestedPermissions outer(0x1);
    ASSERT_EQ(outer.get()->SetPermission(0x2, 1), S_OK);
    {
      const csimgr::RequestedPermissions inner(0x1);
      EXPECT_NE(inner.get(), outer.get());
      EXPECT_EQ(csimgr::maskFromPermissions(inner.get()), 0x1u);
      // Granting 0x4 here must not reach the outer set, which stays at 0x1 + 0x2 = 0x3.
      EXPECT_EQ(inner.get()->SetPermission(0x4, 1), S_OK);
    }
    EXPECT_EQ(csimgr::maskFromPermissions(outer.get()), 0x3u);
    // The reference outlives `outer`, so its set is still in use when `after` is made. It also
    // keeps the address taken, which makes the pointer comparison below meaningful.
    kept = outer.get();
  }
  const csimgr::RequestedPermissions after(0x1);
  EXPECT_NE(after.get(), kept.get());
  EXPECT_EQ(csimgr::maskFromPermissions(after.get()), 0x1u);
  EXPECT_EQ(csimgr::maskFromPermissions(kept.get()), 0x3u);
}

TEST(CsiPermissions, EnumerationFollowsTheSlotOrderAndEnds) {
  qx::Reference<CCsiPermissions> set(new CCsiPermissions());
  ASSERT_EQ(set->SetPermission(0x200, 1), S_OK);
  EXPECT_EQ(enumerate(set.get()), std::vector<uint32_t>{0x200});
  for (uint32_t right : kAllRights) ASSERT_EQ(set->SetPermission(right, 0), S_OK);
  // Slot order is not numeric: "all" comes ninth, and 0x200 comes before 0x100.
  const std::vector<uint32_t> order = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0xFFFFFFFF, 0x200, 0x100, 0x400, 0x800};
  EXPECT_EQ(enumerate(set.get()), order);

  QXPermissionCursor cursor = nullptr;
  ASSERT_EQ(set->BeginPermissions(&cursor), S_OK);
  uint32_t right = 0;
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(set->NextPermission(cursor, &right), S_OK);
  // Reading past the end is repeatable: each further call gives the same code and the cursor can
  // still be ended.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set->NextPermission(cursor, &right), QX_RC(0x80070026u));
  EXPECT_EQ(set->EndPermissions(cursor), S_OK);
}

TEST(CsiPermissions, UnknownRightsAndUnsetValues) {
  qx::Reference<CCsiPermissions> set(new CCsiPermissions());
  QXBOOL16 granted = 0;
  // Two bits at once, no bit, the bit after the last right, and "all" with one bit missing: none
  // names a single right.
  for (uint32_t bad : {0x3u, 0x0u, 0x1000u, 0xFFFFFFFEu}) {
    EXPECT_EQ(set->SetPermission(bad, 1), QX_RC(0x80532AFEu)) << bad;
    EXPECT_EQ(set->ClearPermission(bad), CSI_E_BAD_RIGHT);
    EXPECT_EQ(set->GetPermission(bad, &granted), CSI_E_BAD_RIGHT);
  }
  EXPECT_EQ(set->GetPermission(0x2, &granted), E_FAIL);
  EXPECT_EQ(set->ClearPermission(0x2), E_FAIL);
  // Any nonzero value counts as granted and reads back as 1, here from 9.
  ASSERT_EQ(set->SetPermission(0x2, 9), S_OK);
  ASSERT_EQ(set->GetPermission(0x2, &granted), S_OK);
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(set->ClearPermission(0x2), S_OK);
  EXPECT_EQ(set->GetPermission(0x2, &granted), E_FAIL);
  EXPECT_TRUE(enumerate(set.get()).empty());
}

// A plug-in's set that grants a right outside the thirteen.
class ForeignSet : public CCsiPermissions {
 public:
  // The cursor is a counter: the first call hands out 0x3000, later ones report the end.
  QXRESULT NextPermission(QXPermissionCursor cursor, uint32_t* right) override {
    int* step = static_cast<int*>(cursor);
    if ((*step)++ > 0) return CSI_E_NO_MORE_ITEMS;
    *right = 0x3000;
    return S_OK;
  }
  QXRESULT GetPermission(uint32_t, QXBOOL16* granted) override {
    *granted = 1;
    return S_OK;
  }
  QXRESULT BeginPermissions(QXPermissionCursor* cursor) override {
    *cursor = new int(0);
    return S_OK;
  }
  // Frees the counter that BeginPermissions allocated and counts the call, so the test can tell
  // that the cursor was ended although the conversion threw.
  QXRESULT EndPermissions(QXPermissionCursor cursor) override {
    delete static_cast<int*>(cursor);
    ++ended;
    return S_OK;
  }
  int ended = 0;
};

TEST(CsiPermissions, AForeignGrantedRightIsRefusedAndTheCursorEnded) {
  qx::Reference<ForeignSet> set(new ForeignSet());
  try {
    csimgr::maskFromPermissions(set.get());
    ADD_FAILURE();
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), CSI_E_BAD_RIGHT);
  }
  EXPECT_EQ(set->ended, 1);
}

}  // namespace
