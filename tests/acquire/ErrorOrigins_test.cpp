// Every wrapper operation raises a failing driver call with its own origin and
// the handle of the object it works on. The injected code -2003 selects a
// class whose message names that object, so one row checks both.
#include <gtest/gtest.h>
#include <zqDeviceManagerTestControl.h>

#include <functional>
#include <string>
#include <vector>

#include "acquire/Component.h"
#include "acquire/ComponentLocator.h"
#include "acquire/Exceptions.h"
#include "acquire/Property.h"

namespace zqPALVIX::acquire {
namespace {

// One row of the table: the driver operation to break, a wrapper call that reaches it, and the
// origin and component name the resulting exception must carry.
struct Origin {
  const char* operation;  // the failing driver operation
  // Builds its wrapper inside the call, hence with the fault already set. The constructor must
  // therefore get past a fault meant for a later operation, and only the compCheckHandle row
  // expects the constructor itself to raise. The lambdas capture the test's local handles by
  // reference, so a row must not outlive the test body.
  std::function<void()> call;
  // Owns its text because some rows build it at run time with enumPropertyOrigin.
  std::string origin;
  // For a search this is the list searched, not the name looked for: the bindSearchBase row looks
  // for "Sub" but expects "List".
  const char* named;  // the object the message must name
};

// Builds the origin of an EnumPropertyI method, which contains the template argument as text. For
// example, "int", "read" and 4308 give "zqPALVIX::acquire::EnumPropertyI<int>::read (line: 4308)".
std::string enumPropertyOrigin(const std::string& type, const std::string& operation, int line) {
  return "zqPALVIX::acquire::EnumPropertyI<" + type + ">::" + operation +
         " (line: " + std::to_string(line) + ")";
}

TEST(ErrorOriginsTest, EachOperationRaisesWithItsOriginAndHandle) {
  zqtest::reset();
  const ZQHandle list = zqtest::createList(-1, "List");
  const ZQHandle sub = zqtest::createList(list, "Sub");
  const ZQHandle integer = zqtest::createProperty(sub, "Int", ZQ_TYPE_PROPERTY_INT);
  const ZQHandle int64 = zqtest::createProperty(sub, "Int64", ZQ_TYPE_PROPERTY_INT64);
  const ZQHandle real = zqtest::createProperty(sub, "Double", ZQ_TYPE_PROPERTY_DOUBLE);
  const ZQHandle pointer = zqtest::createProperty(sub, "Pointer", ZQ_TYPE_PROPERTY_POINTER);
  // Entries for the dictionary rows; "One" is also the text that the writeS row writes.
  zqtest::setDictionary(integer, {{1, "One"}, {2, "Two"}});

  // Enum arguments appear in the origin with the word "enum" and their namespace, while the plain
  // int row passes "int" without this prefix.
  const std::string enumPrefix = "enum zqPALVIX::acquire::";
  // Operations repeat where several wrapper methods or template instantiations share one driver
  // call: each instantiation has its own type in the origin. The acceptsValue row expects the
  // origin of getTranslationDictValues, through which it reads the dictionary. The first row needs
  // its braces: Component(integer); would declare a new default wrapper named integer, which
  // checks no handle and raises nothing. The line numbers are plain text to be matched, not
  // positions in this file.
  const std::vector<Origin> table = {
      {"compCheckHandle", [&] { Component{integer}; },
       "zqPALVIX::acquire::ComponentAccess::ComponentAccess (line: 1024)", "Int"},
      {"compGetStringParam", [&] { Component(integer).name(); },
       "zqPALVIX::acquire::ComponentAccess::compGetStringParam (line: 1012)", "Int"},
      {"compGetChangedCounter", [&] { ComponentAccess(integer).changedCounter(); },
       "zqPALVIX::acquire::ComponentAccess::changedCounter (line: 1164)", "Int"},
      {"compGetNextSibling", [&] { ++Component(integer); },
       "zqPALVIX::acquire::Component::operator ++ (line: 1528)", "Int"},
      {"compGetFirstChild", [&] { Component(sub).firstChild(); },
       "zqPALVIX::acquire::Component::firstChild (line: 1601)", "Sub"},
      {"compGetParent", [&] { Component(integer).parent(); },
       "zqPALVIX::acquire::Component::parent (line: 1615)", "Int"},
      {"compGetFlags", [&] { Component(integer).flags(); },
       "zqPALVIX::acquire::Component::flags (line: 1637)", "Int"},
      {"compGetType", [&] { Component(integer).type(); },
       "zqPALVIX::acquire::Component::type (line: 1791)", "Int"},
      {"compFind", [&] { ComponentLocator().bindSearchBase(list, "Sub"); },
       "zqPALVIX::acquire::ComponentLocatorBase::bindSearchBase (line: 2405)", "List"},
      {"compFind", [&] { ComponentLocator(sub).findComponent("Int"); },
       "zqPALVIX::acquire::ComponentLocatorBase::findComponent (line: 2436)", "Sub"},
      {"compGetElementCount", [&] { ComponentList(sub).size(); },
       "zqPALVIX::acquire::ComponentList::size (line: 2753)", "Sub"},
      {"propIsConstDefined",
       [&] { Property(integer).isConstDefinedInternal(TValueLimitIndex::Max); },
       "zqPALVIX::acquire::Property::isConstDefinedInternal (line: 3156)", "Int"},
      {"propGetDictSize", [&] { Property(integer).dictSize(); },
       "zqPALVIX::acquire::Property::dictSize (line: 3264)", "Int"},
      {"propReadString", [&] { Property(integer).readS(); },
       "zqPALVIX::acquire::Property::readS (line: 3356)", "Int"},
      {"propWriteString", [&] { Property(integer).writeS("One"); },
       "zqPALVIX::acquire::Property::writeS (line: 3559)", "Int"},
      {"propReadDouble", [&] { EnumPropertyF<double>(real).read(); },
       "zqPALVIX::acquire::EnumPropertyF<double>::read (line: 3861)", "Double"},
      {"propGetIntDict",
       [&] {
         // Only a destination for the output parameter; the row is about the exception, so its
         // contents are not checked.
         std::vector<TAcquisitionStartStopBehaviour> values;
         EnumPropertyI<TAcquisitionStartStopBehaviour>(integer).getTranslationDictValues(values);
       },
       enumPropertyOrigin(enumPrefix + "TAcquisitionStartStopBehaviour", "getTranslationDictValues",
                          4291),
       "Int"},
      {"propGetIntDict", [&] { EnumPropertyI<TDeviceInterfaceLayout>(integer).acceptsValue({}); },
       enumPropertyOrigin(enumPrefix + "TDeviceInterfaceLayout", "getTranslationDictValues", 4291),
       "Int"},
      {"propReadInt", [&] { EnumPropertyI<TAcquisitionStartStopBehaviour>(integer).read(); },
       enumPropertyOrigin(enumPrefix + "TAcquisitionStartStopBehaviour", "read", 4308), "Int"},
      {"propReadInt", [&] { EnumPropertyI<TDeviceInterfaceLayout>(integer).read(); },
       enumPropertyOrigin(enumPrefix + "TDeviceInterfaceLayout", "read", 4308), "Int"},
      {"propReadInt", [&] { EnumPropertyI<TPayloadType>(integer).read(); },
       enumPropertyOrigin(enumPrefix + "TPayloadType", "read", 4308), "Int"},
      {"propReadInt", [&] { EnumPropertyI<TRequestResult>(integer).read(); },
       enumPropertyOrigin(enumPrefix + "TRequestResult", "read", 4308), "Int"},
      {"propReadInt", [&] { EnumPropertyI<int>(integer).read(); },
       enumPropertyOrigin("int", "read", 4308), "Int"},
      {"propReadInt", [&] { EnumPropertyI<TDeviceClass>(integer).read(); },
       enumPropertyOrigin(enumPrefix + "TDeviceClass", "read", 4308), "Int"},
      {"propWriteInt",
       [&] {
         // Any enumerator would do here, since the driver's write is made to fail.
         EnumPropertyI<TAcquisitionStartStopBehaviour>(integer).write(
             TAcquisitionStartStopBehaviour::ApplicationControlled);
       },
       enumPropertyOrigin(enumPrefix + "TAcquisitionStartStopBehaviour", "write", 4435), "Int"},
      {"propWriteInt", [&] { EnumPropertyI<TBoolean>(integer).write(TBoolean::False); },
       enumPropertyOrigin(enumPrefix + "TBoolean", "write", 4435), "Int"},
      {"propWriteInt",
       [&] {
         EnumPropertyI<TDeviceInterfaceLayout>(integer).write(TDeviceInterfaceLayout::GenICam);
       },
       enumPropertyOrigin(enumPrefix + "TDeviceInterfaceLayout", "write", 4435), "Int"},
      {"propReadInt64", [&] { EnumPropertyI64(int64).read(); },
       "zqPALVIX::acquire::EnumPropertyI64<__int64>::read (line: 4915)", "Int64"},
      {"propReadPointer", [&] { PropertyPtr(pointer).read(); },
       "zqPALVIX::acquire::PropertyPtr::read (line: 5184)", "Pointer"},
  };
  for (const Origin& row : table) {
    // Adds the origin to each failure message, which tells apart rows that break the same
    // operation.
    SCOPED_TRACE(row.origin);
    zqtest::failOperation(row.operation, -2003);
    // Only ENoReadRights is handled, so an exception of an unrelated class leaves the loop and
    // fails the test. Write rows expect this class too, because the injected code selects it and
    // not the kind of operation.
    try {
      row.call();
      // Records the failure without leaving the function, so the fault is still cleared and the
      // remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const ENoReadRights& e) {
      EXPECT_EQ(e.errorOrigin(), row.origin);
      // The right side is a std::string, so the texts are compared and not the pointers. The name
      // is required even in the compGetStringParam row, where the operation behind name() is the
      // one that fails.
      EXPECT_EQ(e.what(), "No read rights for component '" + std::string(row.named) + "'");
    }
    // Has to happen before the next row: a compCheckHandle fault left over from the first row
    // would make later constructors raise with that row's origin.
    zqtest::clearFaults();
  }
}

}  // namespace
}  // namespace zqPALVIX::acquire
