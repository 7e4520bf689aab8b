/*
 * Checks that an exception keeps its class, message and extra fields when it is cloned, and how a
 * cause is kept alive. Exceptions are reference-counted: clone makes a heap object, which a
 * SmartPtr then holds, and copies share a cause through its count. The count checks therefore
 * state who owns an object at that moment.
 */
#include <gtest/gtest.h>

#include "base/core/ConnectionClosedException.h"
#include "base/core/EOSException.h"
#include "base/core/IOException.h"
#include "base/core/InvalidArgumentException.h"
#include "base/core/InvalidUUIDException.h"
#include "base/core/NumberFormatException.h"
#include "base/core/ProcessException.h"
#include "base/core/SmartPtr.h"
#include "base/core/TextDecodingException.h"
#include "base/core/TextEncodingException.h"

using namespace base::core;

TEST(ExceptionTest, FixedMessages)
{
    EXPECT_EQ(EOSException().getMessage(), "End of stream");
    EXPECT_TRUE(ConnectionClosedException().getMessage().isEmpty());
    EXPECT_EQ(ConnectionClosedException().getCause(), nullptr);
    EXPECT_EQ(NumberFormatException(String("x1")).getMessage(), "Invalid number: x1");
    // Given a message of its own, the constructor uses it as it is, without the "Invalid number"
    // prefix.
    EXPECT_EQ(NumberFormatException(String("Bad port"), String("x1")).getMessage(), "Bad port");
    EXPECT_EQ(InvalidUUIDException(String("u")).getMessage(), "Invalid UUID: u");
}

TEST(ExceptionTest, ClonesKeepClassAndFields)
{
    NumberFormatException number(String("12x"));
    SmartPtr<Exception> numberCopy(number.clone());
    auto* typed = dynamic_cast<NumberFormatException*>(numberCopy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getMessage(), "Invalid number: 12x");
    EXPECT_EQ(typed->getText(), "12x");
    // The same buffer address shows that the clone shares the text instead of copying it.
    EXPECT_EQ(typed->getMessage().getStringBuffer(), number.getMessage().getStringBuffer());

    InvalidUUIDException uuid(String("zz"));
    SmartPtr<Exception> uuidClone(uuid.clone());
    InvalidUUIDException uuidCopy(uuid);
    EXPECT_EQ(dynamic_cast<InvalidUUIDException*>(uuidClone.get())->getUUID(), "zz");
    EXPECT_EQ(uuidCopy.getUUID(), "zz");

    // Every class clones to its own class, so a kept exception can be rethrown as itself.
    SmartPtr<Exception> clones[] = {
        IOException("io").clone(),
        EOSException().clone(),
        ConnectionClosedException().clone(),
        TextEncodingException("enc").clone(),
        TextDecodingException("dec").clone(),
        InvalidArgumentException("arg").clone(),
        ProcessException("proc").clone(),
    };
    EXPECT_NE(dynamic_cast<IOException*>(clones[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<EOSException*>(clones[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<ConnectionClosedException*>(clones[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<TextEncodingException*>(clones[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<TextDecodingException*>(clones[4].get()), nullptr);
    EXPECT_NE(dynamic_cast<InvalidArgumentException*>(clones[5].get()), nullptr);
    EXPECT_NE(dynamic_cast<ProcessException*>(clones[6].get()), nullptr);
    EXPECT_EQ(clones[6]->getMessage(), "proc");
    // The array element holds the one reference, so a clone arrives without an extra count that
    // would keep it from being freed.
    EXPECT_EQ(clones[0]->getRefCount(), 1);
}

namespace {
// An exception class that carries a cause, as a component of the host may define.
class WrappedException : public Exception {
public:
    WrappedException(String const& message, Exception const* cause) : Exception(message, cause) {}
    // Copies the object as this very class; the copy takes over the cause by reference, not as a
    // new object.
    Exception* clone() const override { return new WrappedException(*this); }
};
} // namespace

TEST(ExceptionTest, CauseIsAHeapCopyThatOutlivesTheHandler)
{
    SmartPtr<Exception> kept;
    try {
        try {
            throw IOException("disk gone");
        } catch (Exception const& e) {
            // The pointer is to an object that is gone once this handler ends, so the base class
            // has to take its own copy of the cause.
            throw WrappedException("Could not save", &e);
        }
    } catch (Exception const& e) {
        kept = e.clone();
        ASSERT_NE(e.getCause(), nullptr);
        // The clone shares the cause itself rather than copying it again.
        EXPECT_EQ(kept->getCause(), e.getCause());
        // One reference from e and one from kept.
        EXPECT_EQ(e.getCause()->getRefCount(), 2);
    }
    ASSERT_NE(kept->getCause(), nullptr);
    // The thrown object is gone after its handler, and its reference with it: 2 - 1 = 1.
    EXPECT_EQ(kept->getCause()->getRefCount(), 1);
    EXPECT_EQ(kept->getCause()->getMessage(), "disk gone");
    EXPECT_NE(dynamic_cast<IOException const*>(kept->getCause()), nullptr);
}

TEST(ExceptionTest, CatchingByBaseClass)
{
    try {
        // Reaches the handler below only if its class derives from IOException; otherwise it would
        // leave the test as a failure.
        throw TextDecodingException("Invalid UTF8 encoding");
    } catch (IOException const& e) {
        EXPECT_EQ(e.getMessage(), "Invalid UTF8 encoding");
    }
}
