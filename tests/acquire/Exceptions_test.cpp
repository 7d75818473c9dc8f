#include "acquire/Exceptions.h"

#include <gtest/gtest.h>
#include <zqDeviceManager.h>
#include <zqDeviceManagerTestControl.h>

#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace zqPALVIX::acquire {
namespace {

constexpr const char* kFunction = "zqPALVIX::acquire::ComponentList::ComponentList";
// The origin is the function name followed by the line in brackets. The number must agree with the
// 2728 that the tests pass to raiseError along with kFunction.
const std::string kOrigin = "zqPALVIX::acquire::ComponentList::ComponentList (line: 2728)";
// The driver's last-error text after an injected compGetFlags fault.
const std::string kLast = "compGetFlags: injected fault";

// Resets the simulated driver before each test and creates the list whose name, "Entry", appears
// in the messages that name a component.
class RaiseErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::reset();
    entry_ = zqtest::createList(-1, "Entry");
  }

  // Leaves kLast as the calling thread's last error text, as a failed
  // driver call before raiseError would.
  void failOneDriverCall() const {
    // The code -2021 plays no part in the rows that follow; the call is made for the text it
    // leaves behind.
    zqtest::failOperation("compGetFlags", -2021);
    int32_t flags = 0;
    // A failed ASSERT returns from this helper but not from the test that called it.
    ASSERT_NE(compGetFlags(entry_, &flags), 0);
  }

  ZQHandle entry_ = -1;
};

// One expected mapping. The type is kept as a type_index so that the exact class can be compared,
// which a catch clause cannot do because it also accepts derived classes.
struct Selection {
  int32_t code;
  std::type_index type;
  std::string message;
};

// Puts the fixture's component name between two pieces of text: "No read rights for component '"
// and "'" give "No read rights for component 'Entry'".
std::string named(const char* prefix, const char* suffix) {
  return prefix + std::string("Entry") + suffix;
}

TEST_F(RaiseErrorTest, CodeSelectsClassAndMessage) {
  // Codes without a class of their own give the base class and this text, here "Unknown
  // error(compGetFlags: injected fault)".
  const std::string unknown = "Unknown error(" + kLast + ")";
  // The rows cover the gaps as well as the assigned codes: -2007, -2011 or -2039 fall back to the
  // base class. The device manager range is tested at both ends and once inside, with -2100, -2123
  // and -2147 giving EDeviceManager, while its neighbours -2099 and -2148 do not. A positive code
  // such as 7 is also treated as unknown.
  const std::vector<Selection> table = {
      {-2000, typeid(ENotAList),
       named("Component '", "' is not a list. Unable to perform list operation")},
      {-2001, typeid(ENotAProperty),
       named("Component '", "' is not a property. Unable to perform property operation")},
      {-2002, typeid(ENotAMethod),
       named("Component '", "' is not a method. Unable to perform function call operation")},
      {-2003, typeid(ENoReadRights), named("No read rights for component '", "'")},
      {-2004, typeid(ENoWriteRights), named("No write rights for component '", "'")},
      {-2005, typeid(ENoModifySizeRights),
       named("Component '", "'s size is fixed and therefore cannot be modified")},
      {-2006, typeid(EIncompatibleComponents), kLast},
      {-2007, typeid(PalvixAcquireException), unknown},
      {-2008, typeid(EUnsupportedParameter), "Unsupported parameter"},
      {-2009, typeid(ESizeMismatch), kLast},
      {-2010, typeid(EImplementationMissing), kLast},
      {-2011, typeid(PalvixAcquireException), unknown},
      {-2012, typeid(EInvalidValue), kLast},
      {-2013, typeid(ETranslationTableCorrupted),
       named("The translation dictionary of property '", "' is corrupted")},
      {-2014, typeid(EValIDOutOfBounds), kLast},
      {-2015, typeid(ETranslationTableNotDefined),
       named("Translation dictionary has not been defined for property '", "'")},
      {-2016, typeid(EInvalidValueType), named("Property '", "' does not support this value type")},
      {-2017, typeid(EValTooLarge), kLast},
      {-2018, typeid(EValTooSmall), kLast},
      {-2019, typeid(EComponentNotFound), kLast},
      {-2020, typeid(EInvalidListID), kLast},
      {-2021, typeid(EComponentIDInvalid), "Invalid component ID"},
      {-2022, typeid(EListEntryOccupied), "List entry occupied already"},
      {-2023, typeid(PalvixAcquireException), unknown},
      {-2024, typeid(PalvixAcquireException), unknown},
      {-2025, typeid(ECantAccessData), "Cannot access data from '" + kLast + "'"},
      {-2026, typeid(EMethodPtrInvalid),
       named("The function pointer for Method '", "' is invalid")},
      {-2027, typeid(EInvalidParameterList), kLast},
      {-2028, typeid(PalvixAcquireException), unknown},
      {-2029, typeid(EInvalidInputParameter), kLast},
      {-2030, typeid(PalvixAcquireException), unknown},
      {-2031, typeid(EInputBufferTooSmall),
       "The user supplied input buffer was too small for the result"},
      {-2032, typeid(EWrongParamCount), kLast},
      {-2033, typeid(EUnsupportedOperation), "This component does not support this operation"},
      {-2034, typeid(ECantSerializeData), named("No serialize rights for list '", "'")},
      {-2035, typeid(EInvalidFileContent),
       "The file '" + kLast + "' does not contain valid data for this operation"},
      {-2036, typeid(ECantAllocateNewList),
       "Cannot allocate a new list until an old one has been deleted"},
      {-2037, typeid(ECantRegisterComponent), kLast},
      {-2038, typeid(EValidationFailed),
       "The assigned value doesn't pass the validation test for property '" + kLast + "'"},
      {-2039, typeid(PalvixAcquireException), unknown},
      {-2099, typeid(PalvixAcquireException), unknown},
      {-2100, typeid(EDeviceManager), kLast},
      {-2123, typeid(EDeviceManager), kLast},
      {-2147, typeid(EDeviceManager), kLast},
      {-2148, typeid(PalvixAcquireException), unknown},
      {-1999, typeid(PalvixAcquireException), unknown},
      {-1, typeid(PalvixAcquireException), unknown},
      {7, typeid(PalvixAcquireException), unknown},
  };
  for (const Selection& row : table) {
    SCOPED_TRACE(row.code);
    // Repeated for each row, so that the last-error text is the same at the start whatever driver
    // calls the previous row caused.
    failOneDriverCall();
    try {
      raiseError(kFunction, 2728, row.code, entry_);
      ADD_FAILURE() << "raiseError returned";
    } catch (const PalvixAcquireException& e) {
      // The exception is caught by reference to the polymorphic base, so typeid gives the class
      // that was really thrown. Catching by value would lose it.
      EXPECT_EQ(std::type_index(typeid(e)), row.type) << typeid(e).name();
      EXPECT_EQ(e.errorCode(), row.code);
      EXPECT_EQ(e.what(), row.message);
      EXPECT_EQ(e.errorOrigin(), kOrigin);
    }
  }
}

// EXPECT_THROW also accepts classes derived from the one named, which is what a handler for a
// whole group relies on. ENotAList is caught as EComponent and as EPropertyHandling too, and a
// device manager error as std::runtime_error. The rows with handle -1 use codes whose message
// needs no component name, so no valid handle is required.
TEST_F(RaiseErrorTest, CategoryHandlersCatchTheirGroup) {
  EXPECT_THROW(raiseError(kFunction, 2728, -2000, entry_), ENotAList);
  EXPECT_THROW(raiseError(kFunction, 2728, -2000, entry_), EComponent);
  EXPECT_THROW(raiseError(kFunction, 2728, -2000, entry_), EPropertyHandling);
  EXPECT_THROW(raiseError(kFunction, 2728, -2017, -1), EProperty);
  EXPECT_THROW(raiseError(kFunction, 2728, -2019, -1), EPropertyList);
  EXPECT_THROW(raiseError(kFunction, 2728, -2027, -1), EMethod);
  EXPECT_THROW(raiseError(kFunction, 2728, -2031, -1), EPropertyHandling);
  EXPECT_THROW(raiseError(kFunction, 2728, -2100, -1), PalvixAcquireException);
  EXPECT_THROW(raiseError(kFunction, 2728, -2100, -1), std::runtime_error);
}

// No driver call has failed since SetUp reset the driver, so the last-error text is empty. The
// unknown code then keeps its brackets with nothing in them, and -2017, whose message is that text
// alone, becomes an empty string.
TEST_F(RaiseErrorTest, WithoutLastErrorTextTheMessagesAreBare) {
  try {
    raiseError("f", 1, -2007, -1);
  } catch (const PalvixAcquireException& e) {
    EXPECT_STREQ(e.what(), "Unknown error()");
    EXPECT_EQ(e.errorOrigin(), "f (line: 1)");
  }
  try {
    raiseError("f", 1, -2017, -1);
  } catch (const EValTooLarge& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST_F(RaiseErrorTest, NameOfAStaleHandleRaisesTheHandleTestInstead) {
  const ZQHandle gone = zqtest::createProperty(entry_, "Gone", ZQ_TYPE_PROPERTY_INT);
  zqtest::removeComponent(gone);
  int32_t checkCode = compCheckHandle(gone, 1);
  ASSERT_NE(checkCode, 0);
  try {
    raiseError(kFunction, 2728, -2004, gone);
  } catch (const PalvixAcquireException& e) {
    EXPECT_EQ(e.errorCode(), checkCode);
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::ComponentAccess::ComponentAccess (line: 1024)");
  }
}

// A handle test that fails with a code whose message needs the name again
// must not recurse; the inner exception names the handle instead.
TEST_F(RaiseErrorTest, NameReadFailingWithANameCodeDoesNotRecurse) {
  zqtest::failOperation("compCheckHandle", -2001, -1);
  try {
    raiseError(kFunction, 2728, -2000, entry_);
  } catch (const ENotAProperty& e) {
    // The exception that arrives is the inner one, with -2001 from the handle check and not the
    // -2000 first asked for. Its text falls back to the number: for a handle 5 it would read
    // "Component 'handle 5' is not a property" and so on.
    EXPECT_EQ(e.what(), "Component 'handle " + std::to_string(entry_) +
                            "' is not a property. Unable to perform property operation");
    EXPECT_EQ(e.errorOrigin(), "zqPALVIX::acquire::ComponentAccess::ComponentAccess (line: 1024)");
  }
  zqtest::clearFaults();
  // With the fault gone the same call gives its normal result, so whatever stops the recursion is
  // undone when the inner exception leaves.
  EXPECT_THROW(raiseError(kFunction, 2728, -2000, entry_), ENotAList);
}

TEST_F(RaiseErrorTest, NameQueryFailureRaisesWithItsOwnOrigin) {
  // Here the handle check passes and the query for the name fails after it, so the origin is
  // compGetStringParam and not the constructor. The message for -2021 is a fixed text and needs no
  // further name read.
  zqtest::failOperation("compGetStringParam", -2021);
  try {
    raiseError(kFunction, 2728, -2000, entry_);
  } catch (const EComponentIDInvalid& e) {
    EXPECT_EQ(e.errorOrigin(),
              "zqPALVIX::acquire::ComponentAccess::compGetStringParam (line: 1012)");
  }
}

// The caller supplies the text here, so the message does not depend on the driver's last error.
TEST_F(RaiseErrorTest, DeviceManagerErrorKeepsMessageCodeAndOrigin) {
  try {
    raiseDeviceManagerError("zqPALVIX::acquire::helper::RequestProvider::acquisitionStart", 618,
                            -2146, "This object already has its thread running!");
  } catch (const EDeviceManager& e) {
    EXPECT_STREQ(e.what(), "This object already has its thread running!");
    EXPECT_EQ(e.errorCode(), -2146);
    EXPECT_EQ(e.errorOrigin(),
              "zqPALVIX::acquire::helper::RequestProvider::acquisitionStart (line: 618)");
    EXPECT_EQ(e.errorCodeText(), errorCodeToText(-2146));
  }
}

TEST_F(RaiseErrorTest, LastErrorTextUsesTheTwoCallProtocol) {
  failOneDriverCall();
  zqtest::enableCallLog(true);
  EXPECT_EQ(lastErrorText(), kLast);
  // The first call passes a null buffer to learn the size, the second passes a buffer to receive
  // the text.
  EXPECT_EQ(zqtest::callLog(), (std::vector<std::string>{"errorGetLast(out, null, out)",
                                                         "errorGetLast(out, out, out)"}));

  // Lets the first and then the second of the two calls fail. Either way the result is an empty
  // text and no exception, so a failed lookup of the text does not replace the error being
  // reported.
  for (int failingCall = 1; failingCall <= 2; ++failingCall) {
    zqtest::clearFaults();
    // A queued result of 0 uses up the first call as a success, so the -2029 queued next strikes
    // the second.
    if (failingCall == 2) zqtest::failOperation("errorGetLast", 0);  // first call passes
    zqtest::failOperation("errorGetLast", -2029);
    EXPECT_EQ(lastErrorText(), "") << failingCall;
  }
}

TEST_F(RaiseErrorTest, ExceptionsCopyMessageCodeAndOrigin) {
  const ECantAccessData original("abc", "o (line: 2)", true);
  // Copying into the base class cuts off the derived part. Message, code and origin must therefore
  // be held by the base to survive.
  const PalvixAcquireException copy = original;
  EXPECT_STREQ(copy.what(), "Cannot access data from 'abc'");
  EXPECT_EQ(copy.errorCode(), -2025);
  EXPECT_EQ(copy.errorOrigin(), "o (line: 2)");
  EXPECT_STREQ(EInvalidValue("abc", "o", false).what(), "abc");
}

}  // namespace
}  // namespace zqPALVIX::acquire
