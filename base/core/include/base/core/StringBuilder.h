#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "base/core/Char.h"
#include "base/core/SmartPtr.h"

namespace base::core {

class Object;
class String;
class StringBuffer;
class TextEncoding;
class UUID;

// Mutable text and the system's formatting of values: integers in radix 2, 8, 10 or 16
// (upper-case digits), floating point with "%g" and ".0" added when there is no point,
// booleans as "true"/"false", and the "name: value" arguments of printed messages.
// Lives on the stack; texts up to 127 characters need no heap. One thread at a time.
class StringBuilder {
public:
    static constexpr unsigned int NOT_FOUND = base::core::NOT_FOUND;
    static constexpr unsigned int INLINE_CAPACITY = 128;

    StringBuilder() noexcept;
    // Zero-terminated UTF-8; null appends nothing.
    StringBuilder(char const* text);
    // Zero-terminated UTF-16, little endian.
    StringBuilder(unsigned short const* text);
    // Zero-terminated 32-bit units copied as code points.
    StringBuilder(unsigned int const* text);
    StringBuilder(String const& text);
    StringBuilder(StringBuilder const& other);
    StringBuilder& operator=(StringBuilder const& other);
    ~StringBuilder();

    StringBuilder& operator=(String const& text);
    StringBuilder& operator=(char const* text);
    StringBuilder& operator=(std::string const& text);

    // Storage.
    void reserve(unsigned int n);
    void grow(int n);
    bool hasToGrow(int n) const noexcept { return static_cast<unsigned int>(n) + 1 > mCapacity; }
    unsigned int size() const noexcept { return mLength; }
    unsigned int getLength() const noexcept { return mLength; }
    bool isEmpty() const noexcept { return mLength == 0; }
    unsigned int sizeIncludingTerminatingZero() const noexcept { return mLength + 1; }
    unsigned int getCapacity() const noexcept { return mCapacity; }
    Char* getBuffer() noexcept { return mHeapData != nullptr ? mHeapData : mInline; }
    Char const* getConstBuffer() const noexcept { return mHeapData != nullptr ? mHeapData : mInline; }
    void setLength(int n) noexcept;
    void deleteFrom(unsigned int n) noexcept { setLength(static_cast<int>(n)); }
    void setTerminatingZero() noexcept { getBuffer()[mLength] = 0; }
    void clear() noexcept { setLength(0); }
    Char getCharAt(unsigned int index) const noexcept { return getConstBuffer()[index]; }

    // Searching and editing in place.
    unsigned int indexOf(Char c, unsigned int from = 0) const noexcept;
    unsigned int lastIndexOf(Char c) const noexcept;
    void replace(Char from, Char to) noexcept;
    void toLowerCase() noexcept;
    void toUpperCase() noexcept;
    void insert(unsigned int index, Char c);
    void insert(unsigned int index, Char const* chars, int count);

    // Text.
    StringBuilder& append(Char c);
    StringBuilder& append(Char c, int count);
    StringBuilder& append(Char const* chars, int count);
    StringBuilder& append(unsigned int const* units, int count);
    StringBuilder& append(unsigned int const* units);
    // UTF-8; a null pointer appends nothing.
    StringBuilder& append(char const* text);
    StringBuilder& append(char const* text, int byteCount);
    StringBuilder& append(std::string const& text);
    StringBuilder& appendNativeCodePage(char const* text) { return append(text); }
    // UTF-16, little endian.
    StringBuilder& append(unsigned short const* text);
    StringBuilder& append(unsigned short const* text, int unitCount);
    // Decodes `byteCount` bytes; a 0 code point ends the append. Decoding errors
    // propagate, keeping what was appended before them.
    StringBuilder& append(void const* bytes, int byteCount, TextEncoding const* encoding);
    StringBuilder& append(String const& text);
    StringBuilder& append(SmartPtr<StringBuffer> const& buffer);
    StringBuilder& append(StringBuilder const& text);
    StringBuilder& appendLine(String const& text);
    StringBuilder& appendLine();

    // Values.
    StringBuilder& append(bool value);
    StringBuilder& append(int value, int radix = 10);
    StringBuilder& append(unsigned int value, int radix = 10);
    StringBuilder& append(long value, int radix = 10);
    StringBuilder& append(unsigned long value, int radix = 10);
    StringBuilder& append(long long value, int radix = 10);
    StringBuilder& append(unsigned long long value, int radix = 10);
    StringBuilder& append(short value, int radix = 10) { return append(static_cast<int>(value), radix); }
    StringBuilder& append(unsigned short value, int radix = 10) { return append(static_cast<unsigned int>(value), radix); }
    StringBuilder& append(signed char value, int radix = 10) { return append(static_cast<int>(value), radix); }
    StringBuilder& append(unsigned char value, int radix = 10) { return append(static_cast<unsigned int>(value), radix); }
    StringBuilder& append(float value);
    StringBuilder& append(double value);
    StringBuilder& append(void const* pointer);
    StringBuilder& append(Object const* object);
    StringBuilder& append(UUID const& uuid);
    // A plain char is ambiguous between a character and a number: say U'x' or "x".
    StringBuilder& append(char) = delete;
    // byteCount × 2 upper-case hexadecimal digits of the value's low bytes, most
    // significant first; without leading zeros, zero nibbles are skipped until the
    // first non-zero one.
    StringBuilder& appendHexUInt64Digits(unsigned long long value, bool withLeadingZeros, unsigned int byteCount);

    // Printed-message arguments: ", " unless empty or after "(", the name without one
    // leading "_", ": ", then the value.
    StringBuilder& appendArgumentName(char const* name);
    StringBuilder& appendArgument(char const* name, String const& value);
    StringBuilder& appendArgument(char const* name, char const* value);
    StringBuilder& appendArgument(char const* name, unsigned int value);
    StringBuilder& appendArgument(char const* name, int value);
    StringBuilder& appendArgument(char const* name, long long value);
    StringBuilder& appendArgument(char const* name, unsigned long long value);
    // long is 32 bits on i386 and 64 on x86-64; it prints as the integer of its width.
    StringBuilder& appendArgument(char const* name, long value);
    StringBuilder& appendArgument(char const* name, unsigned long value);
    StringBuilder& appendArgument(char const* name, bool value);
    StringBuilder& appendArgument(char const* name, double value);

    // Chained appends; numbers in decimal.
    StringBuilder& operator+(Char c) { return append(c); }
    StringBuilder& operator+(unsigned int const* units) { return append(units); }
    StringBuilder& operator+(char const* text) { return append(text); }
    StringBuilder& operator+(std::string const& text) { return append(text); }
    StringBuilder& operator+(unsigned short const* text) { return append(text); }
    StringBuilder& operator+(String const& text) { return append(text); }
    StringBuilder& operator+(StringBuilder const& text) { return append(text); }
    StringBuilder& operator+(bool value) { return append(value); }
    StringBuilder& operator+(int value) { return append(value); }
    StringBuilder& operator+(unsigned int value) { return append(value); }
    StringBuilder& operator+(long value) { return append(value); }
    StringBuilder& operator+(unsigned long value) { return append(value); }
    StringBuilder& operator+(long long value) { return append(value); }
    StringBuilder& operator+(unsigned long long value) { return append(value); }
    StringBuilder& operator+(short value) { return append(value); }
    StringBuilder& operator+(unsigned short value) { return append(value); }
    StringBuilder& operator+(signed char value) { return append(value); }
    StringBuilder& operator+(unsigned char value) { return append(value); }
    StringBuilder& operator+(float value) { return append(value); }
    StringBuilder& operator+(double value) { return append(value); }
    StringBuilder& operator+(void const* pointer) { return append(pointer); }
    StringBuilder& operator+(Object const* object) { return append(object); }
    StringBuilder& operator+(UUID const& uuid) { return append(uuid); }
    StringBuilder& operator+(std::nullptr_t) { return append("nullptr"); }
    StringBuilder& operator+(char) = delete;

    String toString() const;

private:
    // Makes room for `count` more characters.
    void ensureRoom(unsigned int count)
    {
        // Lengths stay below 2^31, so the sums below cannot wrap.
        if (count >= 0x7FFFFFFFu - mLength) {
            throw std::bad_alloc();
        }
        if (mLength + count + 1 > mCapacity) {
            grow(static_cast<int>(mLength + count));
        }
    }
    void appendDigits(unsigned long long magnitude, bool negative, int radix);

    Char mInline[INLINE_CAPACITY];
    Char* mHeapData;
    unsigned int mLength;
    // Characters the active storage holds, terminator included.
    unsigned int mCapacity;
};

} // namespace base::core
