// Component tree: handles, navigation, search, names and changed counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqDeviceManager.h"
#include "zqDeviceManagerTestControl.h"

namespace {

// Allocator the tests pass to compGetStringParam. `size` counts the terminator, so it must be at
// least 1. The buffer comes from malloc, so whoever receives the text releases it with std::free.
char* copyText(const char* source, size_t size) {
  char* buffer = static_cast<char*>(std::malloc(size));
  // strncpy writes no terminator when the source fills all size - 1 characters, hence the separate
  // write to the last byte.
  std::strncpy(buffer, source, size - 1);
  buffer[size - 1] = '\0';
  return buffer;
}

// Reads string parameter 0, the component's name. A failed call yields "<error>" instead of
// stopping the test, so a comparison with the expected name fails and shows it.
std::string nameOf(ZQHandle component) {
  char* text = nullptr;
  if (compGetStringParam(component, 0, &text, copyText, 0, 0) != 0) return "<error>";
  std::string name = text != nullptr ? text : "";
  std::free(text);
  return name;
}

// Gives each test the same small tree, with the handles kept in members. "Gain" exists twice at
// different depths, so a search by that name shows which order and depth limit were applied.
class ComponentTree : public ::testing::Test {
 protected:
  // root
  // +- Camera            (list)
  // |  +- GenICam        (list)
  // |  |  +- PayloadSize (int)
  // |  |  +- Deep        (list)
  // |  |     +- Gain     (double)
  // |  +- Gain           (int)   <- found first by name: shallower in order
  // +- ResetStatistics@i (method)
  void SetUp() override {
    zqtest::reset();
    // A parent of -1 creates a component without a parent; navigation later reports -1 as the
    // parent of `root`.
    root = zqtest::createList(-1, "root");
    camera = zqtest::createList(root, "Camera");
    // Creation order is sibling order: GenICam has to come before Camera's own Gain, as the
    // navigation and depth-first search tests rely on it.
    genicam = zqtest::createList(camera, "GenICam");
    payload = zqtest::createProperty(genicam, "PayloadSize", ZQ_TYPE_PROPERTY_INT);
    deep = zqtest::createList(genicam, "Deep");
    deepGain = zqtest::createProperty(deep, "Gain", ZQ_TYPE_PROPERTY_DOUBLE);
    cameraGain = zqtest::createProperty(camera, "Gain", ZQ_TYPE_PROPERTY_INT);
    method = zqtest::createMethod(root, "ResetStatistics@i");
  }
  void TearDown() override { zqtest::reset(); }

  // A `base` of -1 stands for `root`. The call must succeed even when nothing matches: a miss is
  // reported as -1 in `found`, and the start value 12345 would show up if compFind left the output
  // untouched.
  ZQHandle find(const char* name, int32_t mode, int32_t depth, ZQHandle base = -1) {
    ZQHandle found = 12345;
    EXPECT_EQ(compFind(base == -1 ? root : base, name, &found, mode, depth), 0);
    return found;
  }

  ZQHandle root, camera, genicam, payload, deep, deepGain, cameraGain, method;
};

TEST_F(ComponentTree, RemovedHandlesStayInvalidWhenTheirSlotIsReused) {
  // Removing a list takes its whole subtree along, so the handles of all four components go stale
  // at once.
  zqtest::removeComponent(genicam);
  for (ZQHandle stale : {genicam, payload, deep, deepGain}) {
    EXPECT_NE(compCheckHandle(stale, 1), 0) << stale;
    EXPECT_NE(compCheckHandle(stale, 2), 0) << stale;
  }
  // New components take the freed slots but never the old handles.
  for (int i = 0; i < 8; ++i) {
    // Eight new components outnumber the four freed slots.
    const ZQHandle fresh =
        zqtest::createProperty(root, "P" + std::to_string(i), ZQ_TYPE_PROPERTY_INT);
    EXPECT_GT(fresh, 0);
    EXPECT_EQ(compCheckHandle(fresh, 2), 0);
    for (ZQHandle stale : {genicam, payload, deep, deepGain}) EXPECT_NE(fresh, stale);
  }
  int32_t value = 0;
  EXPECT_EQ(propReadInt(payload, &value, 0), ZQ_ERR_INVALID_HANDLE);
  EXPECT_EQ(compCheckHandle(-1, 1), ZQ_ERR_INVALID_HANDLE);
  EXPECT_EQ(compCheckHandle(0, 2), ZQ_ERR_INVALID_HANDLE);
}

// Handles carry 11 bits of generation; a slot reused that often must not
// bring an old handle back (run in a fresh process, the few slots here cycle).
TEST(ComponentTreeHandles, AHandleStaysStaleHoweverOftenItsSlotIsReused) {
  zqtest::reset();
  const ZQHandle kept = zqtest::createList(-1, "kept");
  zqtest::removeComponent(kept);
  bool reissued = false;
  // 11 bits give 2048 generations, so 2100 rounds go past the point where a plainly wrapping
  // counter would return to its first value.
  for (int round = 0; round < 2100 && !reissued; ++round) {
    std::vector<ZQHandle> fresh;
    // Sixteen lists live at the same time, so the slot of `kept` can be taken even if it is not
    // the first one handed out.
    for (int i = 0; i < 16; ++i) fresh.push_back(zqtest::createList(-1, "fresh"));
    for (ZQHandle handle : fresh) {
      reissued = reissued || handle == kept;
      zqtest::removeComponent(handle);
    }
  }
  EXPECT_FALSE(reissued);
  EXPECT_NE(compCheckHandle(kept, 2), 0);
  zqtest::reset();
}

TEST_F(ComponentTree, NavigationFollowsSiblingOrder) {
  ZQHandle h = 0;
  ASSERT_EQ(compGetFirstChild(camera, &h), 0);
  EXPECT_EQ(h, genicam);
  // The handle goes in by value, so `h` can serve as input and output. The end of the siblings is
  // a successful call that yields -1, not an error.
  ASSERT_EQ(compGetNextSibling(h, &h), 0);
  EXPECT_EQ(h, cameraGain);
  ASSERT_EQ(compGetNextSibling(h, &h), 0);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(compGetParent(genicam, &h), 0);
  EXPECT_EQ(h, camera);
  ASSERT_EQ(compGetParent(root, &h), 0);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(compGetFirstChild(payload, &h), 0);
  EXPECT_EQ(h, -1);

  // Removing the middle child relinks its neighbours.
  const ZQHandle third = zqtest::createList(camera, "Third");
  zqtest::removeComponent(cameraGain);
  ASSERT_EQ(compGetNextSibling(genicam, &h), 0);
  EXPECT_EQ(h, third);
  uint32_t count = 0;
  ASSERT_EQ(compGetElementCount(camera, &count), 0);
  // Only direct children count: GenICam and Third, not what lies below GenICam.
  EXPECT_EQ(count, 2u);

  int32_t type = 0, flags = 0;
  ASSERT_EQ(compGetType(camera, &type), 0);
  EXPECT_EQ(type, ZQ_TYPE_LIST);
  ASSERT_EQ(compGetType(method, &type), 0);
  EXPECT_EQ(type, ZQ_TYPE_METHOD);
  ASSERT_EQ(compGetFlags(payload, &flags), 0);
  EXPECT_EQ(flags, ZQ_FLAG_READABLE | ZQ_FLAG_WRITABLE);
  EXPECT_EQ(compGetParent(payload, nullptr), ZQ_ERR_INVALID_INPUT_PARAMETER);
}

// Mode 0 searches by name down to `depth` levels; mode 12 follows a path from the base, and its
// rows resolve several levels down although they pass depth 0. PayloadSize lies at depth 3 (Camera
// 1, GenICam 2), so a limit of 2 misses it.
TEST_F(ComponentTree, FindByNameAndPath) {
  const int32_t all = 2147483647;
  struct Case {
    const char* name;
    int32_t mode;
    int32_t depth;
    ZQHandle expected;
  } cases[] = {
      {"Camera", 0, all, camera},
      {"Gain", 0, all, deepGain},  // depth-first: GenICam's subtree comes before Camera/Gain
      {"PayloadSize", 0, 3, payload},
      {"PayloadSize", 0, 2, -1},  // children are depth 1
      {"Camera", 0, 0, -1},
      {"ResetStatistics@i", 0, all, method},
      {"ResetStatistics", 0, all, -1},
      {"Missing", 0, all, -1},
      {"Camera/GenICam", 12, 0, genicam},
      {"Camera/GenICam/Deep/Gain", 12, 0, deepGain},
      {"Camera/Gain", 12, 0, cameraGain},
      {"GenICam", 12, 0, -1},  // not directly below the base
      {"Camera/Nothing", 12, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find(c.name, c.mode, c.depth), c.expected) << c.name << " mode " << c.mode;
  }
  // Depth 1 below Camera excludes Deep/Gain, so here the limit decides which Gain is found.
  EXPECT_EQ(find("Gain", 0, 1, camera), cameraGain);

  ZQHandle found = 0;
  EXPECT_EQ(compFind(root, "Camera", &found, 7, 0), ZQ_ERR_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(compFind(root, nullptr, &found, 0, all), ZQ_ERR_INVALID_INPUT_PARAMETER);
  // A stale base is an error, unlike a name that is merely absent.
  zqtest::removeComponent(camera);
  EXPECT_EQ(compFind(camera, "GenICam", &found, 12, 0), ZQ_ERR_INVALID_HANDLE);
}

TEST_F(ComponentTree, StringParamsUseTheCallersAllocator) {
  EXPECT_EQ(nameOf(genicam), "GenICam");
  const ZQHandle serial = zqtest::createProperty(root, "Serial", ZQ_TYPE_PROPERTY_STRING);
  zqtest::setString(serial, "GX001234");
  char* text = nullptr;
  // Parameter 3 is the value as text; it exists for properties only, so the list below is refused.
  ASSERT_EQ(compGetStringParam(serial, 3, &text, copyText, 0, 0), 0);
  EXPECT_STREQ(text, "GX001234");
  std::free(text);

  text = nullptr;
  EXPECT_EQ(compGetStringParam(serial, 1, &text, copyText, 0, 0), ZQ_ERR_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(compGetStringParam(camera, 3, &text, copyText, 0, 0), ZQ_ERR_NOT_A_PROPERTY);
  EXPECT_EQ(compGetStringParam(serial, 0, &text, nullptr, 0, 0), ZQ_ERR_INVALID_INPUT_PARAMETER);
  // An allocator that returns null must surface as an out-of-memory error, with the caller's
  // pointer still null.
  const ZQStringAllocator refuses = [](const char*, size_t) -> char* { return nullptr; };
  EXPECT_EQ(compGetStringParam(serial, 0, &text, refuses, 0, 0), ZQ_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ComponentTree, ChangedCountersFollowValuesAndChildren) {
  auto counter = [](ZQHandle h) {
    uint32_t value = 0;
    EXPECT_EQ(compGetChangedCounter(h, &value), 0);
    return value;
  };
  // Counters are compared with a value read beforehand, since building the tree may already have
  // advanced them.
  const uint32_t property = counter(payload);
  ASSERT_EQ(propWriteInt(payload, 7, 0), 0);
  EXPECT_EQ(counter(payload), property + 1);
  ASSERT_EQ(propWriteInt(payload, 7, 0), 0);  // same value: no change
  EXPECT_EQ(counter(payload), property + 1);

  // Adding and removing a child each advance the parent list's counter by one, so it ends two
  // higher although the children are the same as before.
  const uint32_t list = counter(genicam);
  const ZQHandle added = zqtest::createProperty(genicam, "Added", ZQ_TYPE_PROPERTY_INT);
  EXPECT_EQ(counter(genicam), list + 1);
  zqtest::removeComponent(added);
  EXPECT_EQ(counter(genicam), list + 2);
}

// The control functions report misuse by throwing, where the driver interface returns error codes.
// A property cannot be a parent, and a removed list can neither take children nor be removed
// again.
TEST(ComponentTreeControl, BuildingRejectsBadParents) {
  zqtest::reset();
  const ZQHandle list = zqtest::createList(-1, "list");
  const ZQHandle property = zqtest::createProperty(list, "p", ZQ_TYPE_PROPERTY_INT);
  EXPECT_THROW(zqtest::createList(property, "child"), std::invalid_argument);
  zqtest::removeComponent(list);
  EXPECT_THROW(zqtest::createList(list, "child"), std::invalid_argument);
  EXPECT_THROW(zqtest::removeComponent(list), std::invalid_argument);
  zqtest::reset();
}

}  // namespace
