#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/Char.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuffer.h"

namespace base::core {

class StringBuilder;
class TextEncoding;

// The one text type: an immutable sequence of code points in a shared, reference-
// counted buffer. Copying never copies text. The empty string holds no buffer.
// 8-bit text enters and leaves as UTF-8 unless an encoding is named.
// A String value may be copied and read on any thread; a variable that one thread
// reassigns must not be used by another at the same time.
class String {
public:
    static String const EMPTY;
    static constexpr unsigned int NOT_FOUND = base::core::NOT_FOUND;

    constexpr String() noexcept = default;
    String(String const& other) noexcept = default;
    String(String&& other) noexcept = default;
    String(StringBuffer const* buffer) noexcept;
    String(Char const* chars, unsigned int count);
    String(std::vector<Char> const& chars);
    // Zero-terminated UTF-8. A null pointer gives the empty string.
    String(char const* text);
    String(char const* text, int byteCount);
    String(std::string const& text);
    String(std::string_view text);
    // Zero-terminated text in the given encoding.
    String(char const* text, TextEncoding const* encoding);
    String(void const* bytes, int byteCount, TextEncoding const* encoding);
    // UTF-16, little endian.
    String(unsigned short const* text);
    String(unsigned short const* text, int unitCount);
    // 32-bit units copied as code points without checks.
    String(unsigned int const* text);
    String(std::wstring const& text);
    String(std::u32string_view text);
    String(StringBuilder const& builder);
    ~String() = default;

    String& operator=(String const& other) noexcept = default;
    String& operator=(String&& other) noexcept = default;
    void assign(StringBuffer* buffer) noexcept;
    StringBuffer* getStringBuffer() const noexcept { return mBuffer.get(); }

    static String fromInt(int value, int radix = 10);
    static String fromBool(bool value);
    static String fromFloat(float value);
    static String fromDouble(double value);
    static String createFromNativeCodePage(char const* text);

    // Access and tests.
    unsigned int getLength() const noexcept { return mBuffer ? mBuffer->getSize() - 1 : 0; }
    bool isEmpty() const noexcept { return mBuffer.isNull(); }
    bool isBlank() const noexcept;
    Char getCharAt(unsigned int index) const noexcept;
    Char operator[](unsigned int index) const noexcept { return getCharAt(index); }
    // The code points, terminated; null for the empty string.
    Char const* getChars() const noexcept { return mBuffer ? mBuffer->getData() : nullptr; }
    bool isUpperCase() const noexcept;
    bool isLowerCase() const noexcept;
    bool isASCII() const noexcept;
    unsigned int hash() const noexcept;

    // Comparison: -1, 0 or 1 for String; the difference of the first differing code
    // points for char const* (which is decoded as UTF-8 as far as the comparison goes).
    int compareTo(String const& other) const noexcept;
    int compareTo(char const* text) const;
    int compareToIgnoreCase(String const& other) const noexcept;
    int compareToIgnoreCase(char const* text) const;

    bool operator==(String const& other) const noexcept;
    bool operator!=(String const& other) const noexcept { return !(*this == other); }
    bool operator<(String const& other) const noexcept { return compareTo(other) < 0; }
    bool operator<=(String const& other) const noexcept { return compareTo(other) <= 0; }
    bool operator>(String const& other) const noexcept { return compareTo(other) > 0; }
    bool operator>=(String const& other) const noexcept { return compareTo(other) >= 0; }
    bool operator==(char const* text) const { return compareTo(text) == 0; }
    bool operator!=(char const* text) const { return compareTo(text) != 0; }
    bool operator<(char const* text) const { return compareTo(text) < 0; }
    bool operator<=(char const* text) const { return compareTo(text) <= 0; }
    bool operator>(char const* text) const { return compareTo(text) > 0; }
    bool operator>=(char const* text) const { return compareTo(text) >= 0; }

    // Search; NOT_FOUND when nothing matches.
    unsigned int indexOf(Char c, unsigned int from = 0) const noexcept;
    unsigned int indexOf(String const& needle, unsigned int from = 0) const noexcept;
    unsigned int lastIndexOf(Char c) const noexcept;
    unsigned int lastIndexOf(String const& needle) const noexcept;
    bool startsWith(String const& prefix) const noexcept;
    bool endsWith(String const& suffix) const noexcept;
    bool contains(String const& needle) const noexcept;
    bool startsWithIgnoreCase(String const& prefix) const noexcept;
    bool endsWithIgnoreCase(String const& suffix) const noexcept;
    bool containsIgnoreCase(String const& needle) const noexcept;

    // Derivation; the receiver never changes.
    String substring(unsigned int begin, unsigned int end = NOT_FOUND) const;
    String trim() const;
    void separate(std::vector<String>& pieces, Char separator, unsigned int start = 0) const;
    void separate(std::vector<String>& pieces, String const& separator, unsigned int start = 0) const;
    String replace(Char from, Char to) const;
    String asLowerCase() const;
    String asUpperCase() const;
    String asEscapedXmlString() const;

    // Number parsing; the integer forms throw NumberFormatException.
    int asInt32(int radix = 10) const;
    unsigned int asUInt32(int radix = 10) const;
    long long asInt64(int radix = 10) const;
    unsigned long long asUInt64(int radix = 10) const;
    double asDouble() const;
    float asFloat() const;

    // Conversions.
    std::string getStdString() const;
    std::u16string getUTF16String(TextEncoding const* encoding) const;
    std::u16string getUTF16LEString() const;
    std::u16string getUTF16BEString() const;
    // Writes the text cut at a character boundary so that the encoded terminator
    // always fits (UTF-8 when `encoding` is null).
    void copyBytes(unsigned char* destination, unsigned int byteCapacity, TextEncoding const* encoding) const;
    void copyUTF16(unsigned short* destination, unsigned int unitCapacity) const;
    void copyUTF16LE(unsigned short* destination, unsigned int unitCapacity) const;
    void copyUTF16BE(unsigned short* destination, unsigned int unitCapacity) const;

private:
    // A buffer of size 1 (terminator alone) counts as empty text everywhere but isEmpty.
    unsigned int textLength() const noexcept { return mBuffer ? mBuffer->getSize() - 1 : 0; }
    int compareToUtf8(char const* text, bool ignoreCase) const;
    int compareChars(String const& other, bool ignoreCase) const noexcept;
    bool matchesAt(String const& needle, unsigned int at, bool ignoreCase) const noexcept;

    SmartPtr<StringBuffer> mBuffer;
};

} // namespace base::core

template <>
struct std::hash<base::core::String> {
    std::size_t operator()(base::core::String const& string) const noexcept { return string.hash(); }
};
