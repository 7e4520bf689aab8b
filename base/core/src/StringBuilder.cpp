/*
 * Builds text in a zero-terminated buffer that starts inside the object and moves to a heap block
 * once outgrown. Byte strings, UTF-16 text, numbers, pointers and objects are turned into Char
 * units and end in a few basic appends, which make room, write and put the terminator back. Named
 * arguments are composed from those same appends. The terminator sits at index mLength, so the
 * capacity must stay above the length.
 */
#include "base/core/StringBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/core/Assert.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/TextEncoding.h"
#include "base/core/UUID.h"

namespace base::core {

namespace {

char const DIGITS[] = "0123456789ABCDEF";

// appendDigits divides by the radix and indexes DIGITS with the remainder unchecked, so this test
// keeps out zero and values above 16.
bool isSupportedRadix(int radix)
{
    return radix == 2 || radix == 8 || radix == 10 || radix == 16;
}

unsigned int countUnits16(unsigned short const* text)
{
    unsigned int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

unsigned int countUnits32(unsigned int const* text)
{
    unsigned int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace

// A null mHeapData means the text lives in mInline. The capacity counts the terminator, so inline
// text holds at most INLINE_CAPACITY - 1 units.
StringBuilder::StringBuilder() noexcept : mHeapData(nullptr), mLength(0), mCapacity(INLINE_CAPACITY)
{
    mInline[0] = 0;
}

// The delegated constructor has finished before append runs, so if append throws, the destructor
// still frees a heap block already taken.
StringBuilder::StringBuilder(char const* text) : StringBuilder()
{
    append(text);
}

StringBuilder::StringBuilder(unsigned short const* text) : StringBuilder()
{
    if (text != nullptr) {
        unsigned int units = countUnits16(text);
        if (units >= INLINE_CAPACITY) {
            grow(static_cast<int>(units));
        }
        append(text, static_cast<int>(units));
    }
}

StringBuilder::StringBuilder(unsigned int const* text) : StringBuilder()
{
    append(text);
}

StringBuilder::StringBuilder(String const& text) : StringBuilder()
{
    append(text);
}

StringBuilder::StringBuilder(StringBuilder const& other) : StringBuilder()
{
    append(other);
}

StringBuilder& StringBuilder::operator=(StringBuilder const& other)
{
    // Clearing first would wipe the source if a builder were assigned to itself.
    if (this != &other) {
        clear();
        append(other);
    }
    return *this;
}

StringBuilder::~StringBuilder()
{
    std::free(mHeapData);
}

StringBuilder& StringBuilder::operator=(String const& text)
{
    clear();
    return append(text);
}

StringBuilder& StringBuilder::operator=(char const* text)
{
    clear();
    return append(text);
}

StringBuilder& StringBuilder::operator=(std::string const& text)
{
    clear();
    return append(text);
}

// n is compared with the full capacity, terminator included, so reserving exactly mCapacity
// changes nothing and leaves room for one unit less.
void StringBuilder::reserve(unsigned int n)
{
    if (n > INLINE_CAPACITY && n > mCapacity) {
        grow(static_cast<int>(n));
    }
}

// Moves the text to a larger block without changing its length. The new capacity is twice n or
// four times the old one, whichever is larger: with a capacity of 100 and n of 300, max(600, 400)
// gives 600 units.
void StringBuilder::grow(int n)
{
    // At least quadruple, so long texts cost few reallocations.
    if (n < 0) {
        // Callers cast unsigned counts to int, so one above 0x7FFFFFFF arrives here as a negative
        // number.
        throw std::bad_alloc();
    }
    // Computed in 64 bits because the product can pass the int range: from a capacity of
    // 0x20000000 on, it is at least 0x80000000 and growth is refused.
    long long wanted = std::max(2LL * n, 4LL * mCapacity);
    if (wanted > 0x7FFFFFFFLL || static_cast<unsigned long long>(wanted) > SIZE_MAX / sizeof(Char)) {
        throw std::bad_alloc();
    }
    auto newCapacity = static_cast<unsigned int>(wanted);
    std::size_t bytes = static_cast<std::size_t>(newCapacity) * sizeof(Char);
    if (mHeapData == nullptr) {
        auto* data = static_cast<Char*>(std::malloc(bytes));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        // The extra unit carries the terminator along. Only the first move copies from mInline;
        // later ones leave the copying to realloc.
        std::memcpy(data, mInline, (mLength + 1) * sizeof(Char));
        mHeapData = data;
    } else {
        auto* data = static_cast<Char*>(std::realloc(mHeapData, bytes));
        if (data == nullptr) {
            {
                // Named as the check reports it: the block the reallocation gave.
                Char* mHeapData = data;
                ASSERT(mHeapData, "StringBuilder::grow() failed at realloc()");
            }
            // The old block and the text stay as they were; nothing is written past them.
            throw std::bad_alloc();
        }
        mHeapData = data;
    }
    // Set last, so a failed allocation leaves pointer, length and capacity matching each other.
    mCapacity = newCapacity;
}

// Makes no room and checks nothing: n must lie between 0 and mCapacity - 1. Raising the length
// exposes whatever units the buffer holds there, so the caller must have written them.
void StringBuilder::setLength(int n) noexcept
{
    mLength = static_cast<unsigned int>(n);
    getBuffer()[mLength] = 0;
}

unsigned int StringBuilder::indexOf(Char c, unsigned int from) const noexcept
{
    Char const* chars = getConstBuffer();
    for (unsigned int i = from; i < mLength; ++i) {
        if (chars[i] == c) {
            return i;
        }
    }
    return NOT_FOUND;
}

unsigned int StringBuilder::lastIndexOf(Char c) const noexcept
{
    Char const* chars = getConstBuffer();
    // i stays one above the index looked at, so the unsigned counter stops at 0 instead of
    // wrapping, and an empty text skips the loop.
    for (unsigned int i = mLength; i > 0; --i) {
        if (chars[i - 1] == c) {
            return i - 1;
        }
    }
    return NOT_FOUND;
}

void StringBuilder::replace(Char from, Char to) noexcept
{
    Char* chars = getBuffer();
    for (unsigned int i = 0; i < mLength; ++i) {
        if (chars[i] == from) {
            chars[i] = to;
        }
    }
}

void StringBuilder::toLowerCase() noexcept
{
    Char* chars = getBuffer();
    for (unsigned int i = 0; i < mLength; ++i) {
        chars[i] = toLowerASCII(chars[i]);
    }
}

void StringBuilder::toUpperCase() noexcept
{
    Char* chars = getBuffer();
    for (unsigned int i = 0; i < mLength; ++i) {
        chars[i] = toUpperASCII(chars[i]);
    }
}

void StringBuilder::insert(unsigned int index, Char c)
{
    insert(index, &c, 1);
}

// Inserting at mLength appends, while an index beyond it is ignored. chars must not point into
// this builder, since the buffer may move and its tail shifts before the copy.
void StringBuilder::insert(unsigned int index, Char const* chars, int count)
{
    if (count <= 0 || index > mLength) {
        return;
    }
    ensureRoom(static_cast<unsigned int>(count));
    // Fetched after ensureRoom because growing can move the text. For abcd with index 1 and count
    // 2, four units (b, c, d and the terminator) shift to index 3, then the new ones fill 1 and 2.
    Char* buffer = getBuffer();
    // The terminator moves with the tail.
    std::memmove(buffer + index + count, buffer + index, (mLength - index + 1) * sizeof(Char));
    std::memcpy(buffer + index, chars, static_cast<unsigned int>(count) * sizeof(Char));
    mLength += static_cast<unsigned int>(count);
}

StringBuilder& StringBuilder::append(Char c)
{
    // Both c and the terminator must fit: at length 9 with capacity 10 the terminator would land
    // on index 10, so the buffer grows first.
    if (mLength + 2 > mCapacity) {
        grow(static_cast<int>(mLength + 1));
    }
    Char* buffer = getBuffer();
    buffer[mLength++] = c;
    buffer[mLength] = 0;
    return *this;
}

StringBuilder& StringBuilder::append(Char c, int count)
{
    if (count < 1) {
        return *this;
    }
    ensureRoom(static_cast<unsigned int>(count));
    Char* buffer = getBuffer();
    std::fill(buffer + mLength, buffer + mLength + count, c);
    mLength += static_cast<unsigned int>(count);
    buffer[mLength] = 0;
    return *this;
}

// Copies exactly count units, zeros included, whereas the decoding overloads stop at a zero. Null
// or a count below 1 adds nothing.
StringBuilder& StringBuilder::append(Char const* chars, int count)
{
    if (chars == nullptr || count < 1) {
        return *this;
    }
    ensureRoom(static_cast<unsigned int>(count));
    Char* buffer = getBuffer();
    std::memmove(buffer + mLength, chars, static_cast<unsigned int>(count) * sizeof(Char));
    mLength += static_cast<unsigned int>(count);
    buffer[mLength] = 0;
    return *this;
}

StringBuilder& StringBuilder::append(unsigned int const* units, int count)
{
    // Relies on Char having the same size as unsigned int, so that count means the same for both.
    return append(reinterpret_cast<Char const*>(units), count);
}

StringBuilder& StringBuilder::append(unsigned int const* units)
{
    if (units == nullptr) {
        return *this;
    }
    return append(units, static_cast<int>(countUnits32(units)));
}

StringBuilder& StringBuilder::append(char const* text)
{
    // A null text is the empty text: callers pass optional C strings straight through.
    if (text == nullptr) {
        return *this;
    }
    return append(text, static_cast<int>(std::strlen(text)), TextEncoding::getUTF8());
}

StringBuilder& StringBuilder::append(char const* text, int byteCount)
{
    if (text == nullptr) {
        return *this;
    }
    return append(text, byteCount, TextEncoding::getUTF8());
}

StringBuilder& StringBuilder::append(std::string const& text)
{
    return append(text.data(), static_cast<int>(text.size()), TextEncoding::getUTF8());
}

StringBuilder& StringBuilder::append(unsigned short const* text)
{
    if (text == nullptr) {
        return *this;
    }
    return append(text, static_cast<int>(countUnits16(text)));
}

StringBuilder& StringBuilder::append(unsigned short const* text, int unitCount)
{
    if (text == nullptr || unitCount < 1) {
        return *this;
    }
    return append(text, unitCount * 2, TextEncoding::getUTF16LE());
}

StringBuilder& StringBuilder::append(void const* bytes, int byteCount, TextEncoding const* encoding)
{
    if (encoding == nullptr) {
        encoding = TextEncoding::getUTF8();
    }
    if (byteCount <= 0 || bytes == nullptr) {
        return *this;
    }
    // An estimate that saves repeated growth: 10 bytes at a minimum of 2 per character ask for 5
    // units. The single-unit append still checks, so a low estimate does no harm.
    ensureRoom(static_cast<unsigned int>(byteCount / encoding->getMinBytesPerChar()));
    auto const* data = static_cast<unsigned char const*>(bytes);
    auto const count = static_cast<unsigned int>(byteCount);
    unsigned int position = 0;
    bool const isUTF8 = encoding == TextEncoding::getUTF8();
    while (position < count) {
        if (isUTF8 && data[position] < 0x80) {
            // Plain ASCII needs no decoder.
            if (data[position] == 0) {
                break;
            }
            append(Char(data[position++]));
            continue;
        }
        // Nothing else on this path moves position, so the loop relies on decodeChar to advance
        // it. One call can yield two units, and a zero in either ends the text.
        DecodedChars decoded = encoding->decodeChar(data, count, position);
        if (decoded.first == 0) {
            break;
        }
        append(decoded.first);
        if (decoded.hasSecond) {
            if (decoded.second == 0) {
                break;
            }
            append(decoded.second);
        }
    }
    return *this;
}

StringBuilder& StringBuilder::append(String const& text)
{
    return append(text.getChars(), static_cast<int>(text.getLength()));
}

StringBuilder& StringBuilder::append(SmartPtr<StringBuffer> const& buffer)
{
    // The size counts the terminator, so a size of 1 is the empty text.
    if (buffer && buffer->getSize() > 1) {
        append(buffer->getData(), static_cast<int>(buffer->getLength()));
    }
    return *this;
}

StringBuilder& StringBuilder::append(StringBuilder const& text)
{
    return append(text.getConstBuffer(), static_cast<int>(text.getLength()));
}

StringBuilder& StringBuilder::appendLine(String const& text)
{
    append(text);
    return append(U'\n');
}

StringBuilder& StringBuilder::appendLine()
{
    return append(U'\n');
}

StringBuilder& StringBuilder::append(bool value)
{
    return append(value ? "true" : "false");
}

// Fills the array from its end, since division yields the lowest digit first, then appends the
// used tail. For 255 in radix 16, F goes to index 65 and then 64, and two units are appended from
// there. The radix must have passed isSupportedRadix.
void StringBuilder::appendDigits(unsigned long long magnitude, bool negative, int radix)
{
    // A 64-bit value in radix 2 takes 64 digits, plus one for the sign.
    Char digits[66];
    int n = 0;
    // Runs at least once, so zero still gives one digit.
    do {
        digits[sizeof(digits) / sizeof(Char) - 1 - n++] = static_cast<Char>(DIGITS[magnitude % radix]);
        magnitude /= static_cast<unsigned int>(radix);
    } while (magnitude != 0);
    if (negative) {
        digits[sizeof(digits) / sizeof(Char) - 1 - n++] = U'-';
    }
    append(digits + sizeof(digits) / sizeof(Char) - n, n);
}

StringBuilder& StringBuilder::append(int value, int radix)
{
    return append(static_cast<long long>(value), radix);
}

StringBuilder& StringBuilder::append(unsigned int value, int radix)
{
    return append(static_cast<unsigned long long>(value), radix);
}

StringBuilder& StringBuilder::append(long value, int radix)
{
    return append(static_cast<long long>(value), radix);
}

StringBuilder& StringBuilder::append(unsigned long value, int radix)
{
    return append(static_cast<unsigned long long>(value), radix);
}

// A negative value becomes a minus sign and its magnitude in each radix, so -10 in radix 16 gives
// -A, not a two's complement pattern. An unsupported radix appends nothing.
StringBuilder& StringBuilder::append(long long value, int radix)
{
    if (isSupportedRadix(radix)) {
        // Negating in unsigned arithmetic keeps the most negative value exact.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        appendDigits(magnitude, value < 0, radix);
    }
    return *this;
}

StringBuilder& StringBuilder::append(unsigned long long value, int radix)
{
    if (isSupportedRadix(radix)) {
        appendDigits(value, false, radix);
    }
    return *this;
}

StringBuilder& StringBuilder::append(float value)
{
    return append(static_cast<double>(value));
}

StringBuilder& StringBuilder::append(double value)
{
    char text[256];
    int n = std::snprintf(text, sizeof(text), "%g", value);
    if (n < 0) {
        return *this;
    }
    append(text);
    // The %g format drops the point when no fraction digits remain: 2.0 prints as 2 and regains
    // its .0 here, which tells it from an integer.
    if (std::strchr(text, '.') == nullptr) {
        append(".0");
    }
    return *this;
}

// Writes 16 hex digits whatever the pointer size, so columns of addresses line up.
StringBuilder& StringBuilder::append(void const* pointer)
{
    append("0x");
    return appendHexUInt64Digits(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)), true, 8);
}

StringBuilder& StringBuilder::append(Object const* object)
{
    if (object == nullptr) {
        return append("null");
    }
    return append(object->asString());
}

StringBuilder& StringBuilder::append(UUID const& uuid)
{
    return append(uuid.asString());
}

// Walks the low byteCount bytes from the top, four bits at a time, dropping higher bits. 0x1F with
// a byteCount of 4 starts at shift 28 and gives 0000001F with leading zeros, 1F without.
StringBuilder& StringBuilder::appendHexUInt64Digits(unsigned long long value, bool withLeadingZeros,
                                                    unsigned int byteCount)
{
    // A larger count would shift a 64-bit value by 64 or more, which is undefined.
    if (byteCount > 8) {
        byteCount = 8;
    }
    bool started = withLeadingZeros;
    for (int shift = static_cast<int>(byteCount) * 8 - 4; shift >= 0; shift -= 4) {
        unsigned int nibble = static_cast<unsigned int>(value >> shift) & 0xF;
        if (nibble != 0) {
            started = true;
        }
        if (started) {
            append(static_cast<Char>(DIGITS[nibble]));
        }
    }
    return *this;
}

// The separator is left out on an empty builder and right after an opening bracket, and one
// leading underscore is dropped. After the text f( a name _x gives "f(x: ", and a following y adds
// ", y: ".
StringBuilder& StringBuilder::appendArgumentName(char const* name)
{
    if (mLength != 0 && getConstBuffer()[mLength - 1] != U'(') {
        append(", ");
    }
    if (name != nullptr && name[0] == '_') {
        ++name;
    }
    append(name);
    return append(": ");
}

StringBuilder& StringBuilder::appendArgument(char const* name, String const& value)
{
    appendArgumentName(name);
    append(U'"');
    append(value);
    return append(U'"');
}

// Without this overload a C string would pick the bool version, because the built-in
// pointer-to-bool conversion ranks ahead of constructing a String.
StringBuilder& StringBuilder::appendArgument(char const* name, char const* value)
{
    return appendArgument(name, String(value));
}

StringBuilder& StringBuilder::appendArgument(char const* name, unsigned int value)
{
    appendArgumentName(name);
    append(value);
    append(" 0x");
    return appendHexUInt64Digits(value, true, 4);
}

// The number is followed by its 32-bit pattern, so -1 gives -1 0xFFFFFFFF.
StringBuilder& StringBuilder::appendArgument(char const* name, int value)
{
    appendArgumentName(name);
    append(value);
    append(" 0x");
    return appendHexUInt64Digits(static_cast<unsigned int>(value), true, 4);
}

StringBuilder& StringBuilder::appendArgument(char const* name, long long value)
{
    appendArgumentName(name);
    append(value);
    append(" 0x");
    return appendHexUInt64Digits(static_cast<unsigned long long>(value), true, 8);
}

StringBuilder& StringBuilder::appendArgument(char const* name, unsigned long long value)
{
    appendArgumentName(name);
    append(value);
    append(" 0x");
    return appendHexUInt64Digits(value, true, 8);
}

// long has 4 bytes on some platforms and 8 on others; choosing by size keeps the hex part as wide
// as the type, 8 or 16 digits.
StringBuilder& StringBuilder::appendArgument(char const* name, long value)
{
    if constexpr (sizeof(long) == sizeof(int)) {
        return appendArgument(name, static_cast<int>(value));
    } else {
        return appendArgument(name, static_cast<long long>(value));
    }
}

StringBuilder& StringBuilder::appendArgument(char const* name, unsigned long value)
{
    if constexpr (sizeof(unsigned long) == sizeof(unsigned int)) {
        return appendArgument(name, static_cast<unsigned int>(value));
    } else {
        return appendArgument(name, static_cast<unsigned long long>(value));
    }
}

StringBuilder& StringBuilder::appendArgument(char const* name, bool value)
{
    appendArgumentName(name);
    return append(value);
}

StringBuilder& StringBuilder::appendArgument(char const* name, double value)
{
    appendArgumentName(name);
    return append(value);
}

String StringBuilder::toString() const
{
    return String(*this);
}

} // namespace base::core
