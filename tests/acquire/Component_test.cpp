/*
 * Checks the basic wrappers Component, ComponentList and ComponentAccess, and the string helper
 * allocStringCopy, against objects created through zqtest. The fixture gives each of its tests a
 * fresh, empty Root list, and a test adds the children it needs before wrapping their handles.
 * Missing objects show up as handle -1, while stale handles and wrong component types raise
 * exceptions whose origin text is compared exactly.
 */
#include "acquire/Component.h"

#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <memory>
#include <string>
#include <vector>

#include "acquire/Exceptions.h"

namespace zqPALVIX::acquire {
namespace {

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    root_ = zqtest::createList(-1, "Root");
  }

  ZQHandle root_ = -1;
};

TEST_F(ComponentTest, DefaultWrapperHoldsNoObjectAndMakesNoDriverCall) {
  zqtest::enableCallLog(true);
  const Component component;
  EXPECT_EQ(component.handle(), -1);
  // Read before isValid(), so the log covers only the constructor and handle().
  EXPECT_TRUE(zqtest::callLog().empty());
  EXPECT_FALSE(component.isValid());
}

TEST_F(ComponentTest, ConstructionFromAStaleHandleRaisesTheHandleTest) {
  const ZQHandle gone = zqtest::createList(root_, "Gone");
  zqtest::removeComponent(gone);
  try {
    Component component(gone);
    ADD_FAILURE() << "no exception";
  } catch (const PalvixAcquireException& e) {
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::ComponentAccess::ComponentAccess (line: 1024)");
  }
}

TEST_F(ComponentTest, WalkVisitsEveryChildOnce) {
  const std::vector<std::string> names = {"A", "B", "C"};
  for (const std::string& name : names) zqtest::createProperty(root_, name, ZQ_TYPE_PROPERTY_INT);

  std::vector<std::string> visited;
  // The increment moves the wrapper itself to the next sibling; after the last one it becomes
  // invalid, which ends the loop. Children are expected in the order of their creation.
  for (Component child = Component(root_).firstChild(); child.isValid(); ++child) {
    visited.push_back(child.name());
    EXPECT_EQ(child.parent().handle(), root_);
  }
  EXPECT_EQ(visited, names);
  EXPECT_EQ(ComponentList(root_).size(), 3u);
}

TEST_F(ComponentTest, EmptyListHasAnInvalidFirstChild) {
  const Component child = Component(root_).firstChild();
  EXPECT_EQ(child.handle(), -1);
  EXPECT_FALSE(child.isValid());
  EXPECT_EQ(Component(root_).parent().handle(), -1);
}

TEST_F(ComponentTest, IsWritableTestsOnlyTheWritableBit) {
  const ZQHandle property = zqtest::createProperty(root_, "P", ZQ_TYPE_PROPERTY_INT);
  // Bit 0x2 decides: 0x1 lacks it, 0x3 has it, and 0x2 alone shows that bit 0x1 is not required as
  // well.
  for (const auto& [flags, writable] : {std::pair{0x1, false}, {0x3, true}, {0x2, true}}) {
    zqtest::setFlags(property, flags);
    EXPECT_EQ(Component(property).flags(), flags);
    EXPECT_EQ(Component(property).isWritable(), writable) << flags;
  }
}

TEST_F(ComponentTest, ListFromAPropertyRaisesNotAListNamingIt) {
  const ZQHandle property = zqtest::createProperty(root_, "Gain", ZQ_TYPE_PROPERTY_DOUBLE);
  try {
    ComponentList list(property);
    ADD_FAILURE() << "no exception";
  } catch (const ENotAList& e) {
    EXPECT_STREQ(e.what(), "Component 'Gain' is not a list. Unable to perform list operation");
    EXPECT_EQ(e.errorCode(), -2000);
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::ComponentList::ComponentList (line: 2728)");
  }
}

TEST_F(ComponentTest, StringParametersReadNameAndValueText) {
  const ZQHandle serial = zqtest::createProperty(root_, "Serial", ZQ_TYPE_PROPERTY_STRING);
  zqtest::setString(serial, "QD000001");
  const Component component(serial);
  EXPECT_EQ(component.name(), "Serial");
  EXPECT_EQ(component.compGetStringParam(TComponentStringParam::ValueText), "QD000001");
}

TEST_F(ComponentTest, ChangedCounterFollowsTheDriver) {
  const ComponentAccess list(root_);
  const uint32_t before = list.changedCounter();
  zqtest::createList(root_, "New");
  // Only a difference is required, so the size and direction of the counter's step stay open.
  EXPECT_NE(list.changedCounter(), before);
}

// The size counts the terminator: "abcdef" with size 4 gives "abc", and size 1 leaves room only
// for the empty string. A source shorter than the size ends at its own terminator, and a null
// source with a nonzero size gives an empty string.
TEST(AllocStringCopy, CopiesTruncatedAndTerminated) {
  struct Case {
    const char* source;
    size_t size;
    const char* expected;
  };
  for (const Case& c : {Case{"abcdef", 7, "abcdef"}, Case{"abcdef", 4, "abc"},
                        Case{"abc", 100, "abc"}, Case{"abc", 1, ""}, Case{nullptr, 3, ""}}) {
    // The caller owns the copy and must release it with delete[], which the array form of
    // unique_ptr does.
    const std::unique_ptr<char[]> copy(allocStringCopy(c.source, c.size));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), c.expected);
  }
  // With size 0 there is no room even for the terminator, so the result is null and nothing has to
  // be freed.
  EXPECT_EQ(allocStringCopy("abc", 0), nullptr);
}

}  // namespace
}  // namespace zqPALVIX::acquire
