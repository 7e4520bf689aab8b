/*
 * Holds text as 32-bit characters in a buffer that copies can share, with no buffer for text built
 * from zero characters. Constructors decode bytes through an encoding, and edits work on a
 * StringBuilder copy and return a new string. Searches rest on matchesAt(), which trusts its
 * callers to check the bounds. Number parsing goes through parseInteger(), and export goes through
 * the encoding, one character at a time.
 */
#include "base/core/String.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/core/EOSException.h"
#include "base/core/NumberFormatException.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

namespace base::core {

// Constant initialisation makes this usable from static constructors in other source files,
// whatever their order.
constinit String const String::EMPTY;

namespace {

// A buffer holding exactly `count` characters and the terminator, or null for none.
StringBuffer* makeBuffer(Char const* chars, unsigned int count)
{
    if (count == 0) {
        return nullptr;
    }
    StringBuffer* buffer = StringBuffer::create(count);
    std::memcpy(buffer->getData(), chars, count * sizeof(Char));
    return buffer;
}

int digitValue(Char c)
{
    // Gives 7 for '7' and 15 for both 'f' and 'F'. The 99 for other characters lies above the
    // largest radix, 36, so a test against the radix rejects them too.
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'z') {
        return static_cast<int>(c - U'a') + 10;
    }
    if (c >= U'A' && c <= U'Z') {
        return static_cast<int>(c - U'A') + 10;
    }
    return 99;
}

// Parses the integer forms: any number of "-" (each toggles the sign) and whitespace
// before the first digit, whitespace after the last, nothing else. Values beyond the
// type wrap around.
template <class Unsigned>
Unsigned parseInteger(String const& text, int radix, bool isSigned)
{
    unsigned int length = text.getLength();
    // Radix 36 is the limit because the digits end at z, which is 35.
    if (length == 0 || radix < 2 || radix > 36) {
        throw NumberFormatException(text);
    }
    Char const* chars = text.getChars();
    bool negative = false;
    unsigned int first = 0;
    // This pass finds the sign and the first digit. For " -42 " it stops at index 2 with negative
    // set; "--5" comes out positive.
    for (; first < length; ++first) {
        Char c = chars[first];
        if (c == U'-') {
            negative = !negative;
        } else if (isWhitespace(c)) {
            continue;
        } else if (digitValue(c) < radix) {
            break;
        } else {
            throw NumberFormatException(text);
        }
    }
    // Text without a digit, such as " - ", fails here. For unsigned types an odd number of minus
    // signs fails as well, even in "-0".
    if (first == length || (negative && !isSigned)) {
        throw NumberFormatException(text);
    }
    Unsigned value = 0;
    Unsigned place = 1;
    bool inNumber = false;
    // Goes from the last character to the first digit, with place as the weight of the current
    // digit: "42" gives 2 * 1 + 4 * 10.
    for (unsigned int i = length; i-- > first;) {
        Char c = chars[i];
        int digit = digitValue(c);
        // Whitespace is skipped only until the last digit has been seen, so "1 2" is rejected at
        // its blank.
        if (!inNumber && isWhitespace(c)) {
            continue;
        }
        if (digit >= radix) {
            throw NumberFormatException(text);
        }
        inNumber = true;
        value += static_cast<Unsigned>(digit) * place;
        place *= static_cast<Unsigned>(radix);
    }
    // Negating by unsigned subtraction is well defined: 42 becomes 2^32 - 42 in 32 bits, which the
    // signed callers cast to -42.
    return negative ? static_cast<Unsigned>(0 - value) : value;
}

} // namespace

// Shares the given buffer; no characters are copied.
String::String(StringBuffer const* buffer) noexcept : mBuffer(const_cast<StringBuffer*>(buffer))
{
}

// Null characters give an empty string, whatever the count.
String::String(Char const* chars, unsigned int count) : mBuffer(chars != nullptr ? makeBuffer(chars, count) : nullptr)
{
}

String::String(std::vector<Char> const& chars)
    : mBuffer(makeBuffer(chars.data(), static_cast<unsigned int>(chars.size())))
{
}

String::String(char const* text) : String(StringBuilder(text))
{
}

String::String(char const* text, int byteCount) : String(text, byteCount, TextEncoding::getUTF8())
{
}

String::String(std::string const& text)
    : String(text.data(), static_cast<int>(text.size()), TextEncoding::getUTF8())
{
}

// The size is passed along because a view need not end in a zero; it must fit an int.
String::String(std::string_view text)
    : String(text.data(), static_cast<int>(text.size()), TextEncoding::getUTF8())
{
}

String::String(char const* text, TextEncoding const* encoding)
{
    // A null encoding means UTF-8, and null text leaves the string empty.
    if (encoding == nullptr) {
        encoding = TextEncoding::getUTF8();
    }
    // The encoding itself measures the text, since the form of the terminator depends on it.
    if (text != nullptr) {
        *this = String(text, static_cast<int>(encoding->getByteLength(text)), encoding);
    }
}

String::String(void const* bytes, int byteCount, TextEncoding const* encoding)
{
    StringBuilder builder;
    builder.append(bytes, byteCount, encoding);
    // The number of characters is known only after decoding, so they are gathered in the builder
    // and then copied to a buffer of the exact size.
    mBuffer = makeBuffer(builder.getConstBuffer(), builder.getLength());
}

String::String(unsigned short const* text) : String(StringBuilder(text))
{
}

// Takes a count of 16-bit units and passes on bytes: 3 units are 6 bytes. A negative count becomes
// 0.
String::String(unsigned short const* text, int unitCount)
    : String(text, unitCount > 0 ? unitCount * 2 : 0, TextEncoding::getUTF16LE())
{
}

String::String(unsigned int const* text) : String(StringBuilder(text))
{
}

String::String(std::wstring const& text)
    : mBuffer(makeBuffer(reinterpret_cast<Char const*>(text.data()), static_cast<unsigned int>(text.size())))
{
    static_assert(sizeof(wchar_t) == sizeof(Char), "wide strings hold 32-bit units on this platform");
}

String::String(std::u32string_view text) : mBuffer(makeBuffer(text.data(), static_cast<unsigned int>(text.size())))
{
}

// Copies the characters, so the builder may change afterwards.
String::String(StringBuilder const& builder) : mBuffer(makeBuffer(builder.getConstBuffer(), builder.getLength()))
{
}

void String::assign(StringBuffer* buffer) noexcept
{
    mBuffer = buffer;
}

String String::fromInt(int value, int radix)
{
    return String(StringBuilder().append(value, radix));
}

String String::fromBool(bool value)
{
    return String(value ? "true" : "false");
}

String String::fromFloat(float value)
{
    return String(StringBuilder().append(value));
}

String String::fromDouble(double value)
{
    return String(StringBuilder().append(value));
}

String String::createFromNativeCodePage(char const* text)
{
    return String(text);
}

bool String::isBlank() const noexcept
{
    // An empty string counts as blank.
    return std::all_of(getChars(), getChars() + getLength(), isWhitespace);
}

Char String::getCharAt(unsigned int index) const noexcept
{
    // A position past the end gives 0, so the result of a failed search can be passed in directly.
    if (!mBuffer || index == NOT_FOUND || index >= mBuffer->getSize()) {
        return 0;
    }
    return mBuffer->getData()[index];
}

bool String::isUpperCase() const noexcept
{
    // Tests only that a to z are absent: "123" and the empty string count as both upper and lower
    // case.
    return std::none_of(getChars(), getChars() + getLength(), [](Char c) { return c >= U'a' && c <= U'z'; });
}

bool String::isLowerCase() const noexcept
{
    return std::none_of(getChars(), getChars() + getLength(), [](Char c) { return c >= U'A' && c <= U'Z'; });
}

bool String::isASCII() const noexcept
{
    return std::all_of(getChars(), getChars() + getLength(), [](Char c) { return c < 0x80; });
}

unsigned int String::hash() const noexcept
{
    unsigned int h = 5381;
    unsigned int length = getLength();
    Char const* chars = getChars();
    for (unsigned int i = 0; i < length; ++i) {
        // Relies on unsigned wraparound. One step for "a" gives 5381 * 33 + 97 = 177670. The hash
        // respects case, as operator== does.
        h = h * 33 + static_cast<unsigned int>(chars[i]);
    }
    return h;
}

int String::compareChars(String const& other, bool ignoreCase) const noexcept
{
    unsigned int length = getLength();
    unsigned int otherLength = other.getLength();
    unsigned int common = std::min(length, otherLength);
    Char const* a = getChars();
    Char const* b = other.getChars();
    // The first differing character decides, by its numeric value; ignoring case folds ASCII
    // letters only.
    for (unsigned int i = 0; i < common; ++i) {
        Char x = ignoreCase ? toLowerASCII(a[i]) : a[i];
        Char y = ignoreCase ? toLowerASCII(b[i]) : b[i];
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    if (length == otherLength) {
        return 0;
    }
    // With an equal common part the shorter string comes first: "ab" against "abc" gives -1.
    return length < otherLength ? -1 : 1;
}

int String::compareTo(String const& other) const noexcept
{
    return compareChars(other, false);
}

int String::compareToIgnoreCase(String const& other) const noexcept
{
    return compareChars(other, true);
}

int String::compareToUtf8(char const* text, bool ignoreCase) const
{
    unsigned int length = getLength();
    // Null and empty text are treated alike: equal to an empty string and smaller than any other.
    if (text == nullptr || text[0] == 0) {
        return length == 0 ? 0 : 1;
    }
    auto const* bytes = reinterpret_cast<unsigned char const*>(text);
    auto const count = static_cast<unsigned int>(std::strlen(text));
    TextEncoding const* utf8 = TextEncoding::getUTF8();
    Char const* chars = getChars();
    unsigned int i = 0;
    unsigned int position = 0;
    // Decoded lazily: invalid text fails only when the comparison reaches it.
    while (position < count) {
        // This string has run out while the text still has characters, so it is the smaller one.
        if (i >= length) {
            return -1;
        }
        // A byte below 0x80 is a whole character in UTF-8, so the decoder is called only for the
        // rest.
        Char y = bytes[position] < 0x80 ? Char(bytes[position++]) : utf8->decodeChar(bytes, count, position).first;
        Char x = chars[i];
        if (ignoreCase) {
            x = toLowerASCII(x);
            y = toLowerASCII(y);
        }
        if (x != y) {
            // Only the sign matters to callers. The unsigned difference wraps and the cast makes
            // it negative: 'a' against 'b' gives -1.
            return static_cast<int>(x - y);
        }
        ++i;
    }
    // The text is used up with everything equal; characters left in this string make it the
    // greater one.
    return i == length ? 0 : 1;
}

int String::compareTo(char const* text) const
{
    return compareToUtf8(text, false);
}

int String::compareToIgnoreCase(char const* text) const
{
    return compareToUtf8(text, true);
}

bool String::operator==(String const& other) const noexcept
{
    unsigned int length = getLength();
    if (length != other.getLength()) {
        return false;
    }
    // Unequal lengths have already been ruled out, so one block comparison of the characters is
    // enough.
    return length == 0 || std::memcmp(getChars(), other.getChars(), length * sizeof(Char)) == 0;
}

unsigned int String::indexOf(Char c, unsigned int from) const noexcept
{
    unsigned int length = getLength();
    Char const* chars = getChars();
    for (unsigned int i = from; i < length; ++i) {
        if (chars[i] == c) {
            return i;
        }
    }
    return NOT_FOUND;
}

// Does no bounds check: callers must make sure that the position plus the needle's length does not
// exceed this string's length.
bool String::matchesAt(String const& needle, unsigned int at, bool ignoreCase) const noexcept
{
    unsigned int n = needle.getLength();
    Char const* a = getChars() + at;
    Char const* b = needle.getChars();
    for (unsigned int i = 0; i < n; ++i) {
        if (ignoreCase ? toLowerASCII(a[i]) != toLowerASCII(b[i]) : a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

unsigned int String::indexOf(String const& needle, unsigned int from) const noexcept
{
    unsigned int length = getLength();
    unsigned int n = needle.getLength();
    // An empty string contains nothing here, not even an empty needle; contains() handles that
    // case itself.
    if (length == 0 || from > length) {
        return NOT_FOUND;
    }
    // An empty needle matches where the search starts, which may be the very end.
    if (n == 0) {
        return from;
    }
    // Without this check, length - n below would wrap round to a huge number.
    if (n > length) {
        return NOT_FOUND;
    }
    // The last start that still leaves room for the needle: with length 5 and needle length 2,
    // starts run from 0 to 3.
    for (unsigned int i = from; i <= length - n; ++i) {
        if (matchesAt(needle, i, false)) {
            return i;
        }
    }
    return NOT_FOUND;
}

unsigned int String::lastIndexOf(Char c) const noexcept
{
    Char const* chars = getChars();
    // The counter stays one above the index, because an unsigned index could not go below 0 to end
    // the loop.
    for (unsigned int i = getLength(); i > 0; --i) {
        if (chars[i - 1] == c) {
            return i - 1;
        }
    }
    return NOT_FOUND;
}

unsigned int String::lastIndexOf(String const& needle) const noexcept
{
    unsigned int length = getLength();
    unsigned int n = needle.getLength();
    if (length == 0 || n > length) {
        return NOT_FOUND;
    }
    // The same offset by one as for a single character. An empty needle in nonempty text matches
    // first at the end, giving the length.
    for (unsigned int i = length - n + 1; i > 0; --i) {
        if (matchesAt(needle, i - 1, false)) {
            return i - 1;
        }
    }
    return NOT_FOUND;
}

bool String::startsWith(String const& prefix) const noexcept
{
    return prefix.getLength() <= getLength() && matchesAt(prefix, 0, false);
}

bool String::endsWith(String const& suffix) const noexcept
{
    // The length test comes first, so the subtraction cannot wrap.
    return suffix.getLength() <= getLength() && matchesAt(suffix, getLength() - suffix.getLength(), false);
}

bool String::contains(String const& needle) const noexcept
{
    // Answered here, because indexOf() finds no empty needle in empty text.
    if (needle.getLength() == 0) {
        return true;
    }
    return indexOf(needle) != NOT_FOUND;
}

bool String::startsWithIgnoreCase(String const& prefix) const noexcept
{
    return prefix.getLength() <= getLength() && matchesAt(prefix, 0, true);
}

bool String::endsWithIgnoreCase(String const& suffix) const noexcept
{
    return suffix.getLength() <= getLength() && matchesAt(suffix, getLength() - suffix.getLength(), true);
}

bool String::containsIgnoreCase(String const& needle) const noexcept
{
    unsigned int length = getLength();
    unsigned int n = needle.getLength();
    if (n == 0) {
        return true;
    }
    if (n > length) {
        return false;
    }
    // Scans by itself because indexOf() respects case; the checks above keep length - n from
    // wrapping.
    for (unsigned int i = 0; i <= length - n; ++i) {
        if (matchesAt(needle, i, true)) {
            return true;
        }
    }
    return false;
}

String String::substring(unsigned int begin, unsigned int end) const
{
    unsigned int length = getLength();
    // The whole string is returned as a copy of this object, without building a new character
    // buffer.
    if (begin == 0 && (end == NOT_FOUND || end >= length)) {
        return *this;
    }
    // An empty, reversed or out-of-range span gives the empty string instead of an error.
    if (end <= begin || begin >= length) {
        return EMPTY;
    }
    // The end is exclusive and is cut to the length: positions 1 to 3 of "hello" give "el".
    return String(getChars() + begin, std::min(end, length) - begin);
}

String String::trim() const
{
    unsigned int length = getLength();
    Char const* chars = getChars();
    unsigned int first = 0;
    while (first < length && isWhitespace(chars[first])) {
        ++first;
    }
    // Past this point a non-blank character exists, so the backward loop stops without a bounds
    // check of its own.
    if (first == length) {
        return EMPTY;
    }
    unsigned int last = length - 1;
    while (isWhitespace(chars[last])) {
        --last;
    }
    // For "  ab " first is 2 and last is 3, so the piece from 2 up to but not including 4 is
    // returned.
    return substring(first, last + 1);
}

void String::separate(std::vector<String>& pieces, Char separator, unsigned int start) const
{
    unsigned int length = getLength();
    unsigned int position = start;
    // Pieces are added after those already in the vector. "a,,b" gives "a", "" and "b", but "a,"
    // gives only "a", because the loop ends once the position reaches the length.
    while (position < length) {
        unsigned int found = indexOf(separator, position);
        pieces.push_back(substring(position, found == NOT_FOUND ? length : found));
        if (found == NOT_FOUND) {
            break;
        }
        position = found + 1;
    }
}

void String::separate(std::vector<String>& pieces, String const& separator, unsigned int start) const
{
    unsigned int length = getLength();
    // An empty separator matches at every position: one empty piece per character.
    unsigned int step = std::max(separator.getLength(), 1u);
    unsigned int position = start;
    while (position < length) {
        unsigned int found = indexOf(separator, position);
        pieces.push_back(substring(position, found == NOT_FOUND ? length : found));
        if (found == NOT_FOUND) {
            break;
        }
        // Goes on behind the whole separator: for "a::b" split at "::" the match is at 1 and the
        // next piece starts at 3.
        position = found + step;
    }
}

String String::replace(Char from, Char to) const
{
    // Without a match no builder is needed, and this string is returned as it is.
    if (indexOf(from) == NOT_FOUND) {
        return *this;
    }
    StringBuilder builder(*this);
    builder.replace(from, to);
    return String(builder);
}

String String::asLowerCase() const
{
    StringBuilder builder(*this);
    builder.toLowerCase();
    return String(builder);
}

String String::asUpperCase() const
{
    StringBuilder builder(*this);
    builder.toUpperCase();
    return String(builder);
}

String String::asEscapedXmlString() const
{
    StringBuilder builder;
    unsigned int length = getLength();
    Char const* chars = getChars();
    builder.reserve(length + 1);
    // Each source character is looked at once, so the ampersands of inserted entities are not
    // escaped again: "a<b" becomes "a&lt;b".
    for (unsigned int i = 0; i < length; ++i) {
        switch (chars[i]) {
        case U'"':
            builder.append("&quot;");
            break;
        case U'&':
            builder.append("&amp;");
            break;
        case U'\'':
            builder.append("&apos;");
            break;
        case U'<':
            builder.append("&lt;");
            break;
        case U'>':
            builder.append("&gt;");
            break;
        default:
            builder.append(chars[i]);
            break;
        }
    }
    return String(builder);
}

int String::asInt32(int radix) const
{
    // Values beyond the range wrap: "2147483648" in radix 10 gives -2147483648.
    return static_cast<int>(parseInteger<unsigned int>(*this, radix, true));
}

unsigned int String::asUInt32(int radix) const
{
    // Text with a single minus sign throws here instead of wrapping.
    return parseInteger<unsigned int>(*this, radix, false);
}

long long String::asInt64(int radix) const
{
    return static_cast<long long>(parseInteger<unsigned long long>(*this, radix, true));
}

unsigned long long String::asUInt64(int radix) const
{
    return parseInteger<unsigned long long>(*this, radix, false);
}

double String::asDouble() const
{
    // Unlike the integer forms this does not reject bad text: strtod() reads the longest valid
    // start, so "1.5abc" gives 1.5 and "abc" gives 0. The decimal point follows the C locale.
    return std::strtod(getStdString().c_str(), nullptr);
}

float String::asFloat() const
{
    return static_cast<float>(asDouble());
}

std::string String::getStdString() const
{
    std::string result;
    unsigned int length = getLength();
    Char const* chars = getChars();
    // Enough for pure ASCII; longer encodings make the string grow.
    result.reserve(length);
    TextEncoding const* utf8 = TextEncoding::getUTF8();
    unsigned char scratch[8];
    for (unsigned int i = 0; i < length; ++i) {
        // ASCII characters are the same single byte in UTF-8, so they bypass the encoder.
        if (chars[i] < 0x80) {
            result.push_back(static_cast<char>(chars[i]));
        } else {
            unsigned int n = utf8->encodeChar(chars[i], scratch);
            result.append(reinterpret_cast<char const*>(scratch), n);
        }
    }
    return result;
}

std::u16string String::getUTF16String(TextEncoding const* encoding) const
{
    unsigned int length = getLength();
    if (length == 0) {
        return std::u16string();
    }
    // Room for every character as a surrogate pair, plus the terminator.
    std::u16string result(2 * static_cast<std::size_t>(length) + 1, u'\0');
    auto* destination = reinterpret_cast<unsigned char*>(result.data());
    // Counted in bytes, like written, because the encoder produces bytes and not 16-bit units.
    std::size_t const capacity = result.size() * 2;
    std::size_t written = 0;
    unsigned char scratch[8];
    Char const* chars = getChars();
    // Runs one step past the last character to encode the terminator, where a 0 is passed instead
    // of reading the array.
    for (unsigned int i = 0; i <= length; ++i) {
        unsigned int n = encoding->encodeChar(i < length ? chars[i] : 0, scratch);
        if (written + n > capacity) {
            break;
        }
        std::memcpy(destination + written, scratch, n);
        written += n;
    }
    // Turns bytes into units and drops the terminator. One plain character and one surrogate pair
    // write 1 + 2 + 1 units, or 8 bytes, which leaves 3 units. The test keeps the subtraction from
    // wrapping.
    result.resize(written >= 2 ? written / 2 - 1 : 0);
    return result;
}

std::u16string String::getUTF16LEString() const
{
    return getUTF16String(TextEncoding::getUTF16LE());
}

std::u16string String::getUTF16BEString() const
{
    // The bytes are stored in big-endian order, so on a little-endian machine the unit values look
    // swapped.
    return getUTF16String(TextEncoding::getUTF16BE());
}

void String::copyBytes(unsigned char* destination, unsigned int byteCapacity, TextEncoding const* encoding) const
{
    // A capacity of 0 returns before the destination is touched.
    if (byteCapacity == 0) {
        return;
    }
    if (encoding == nullptr) {
        encoding = TextEncoding::getUTF8();
    }
    unsigned char terminator[8];
    // The terminator's size depends on the encoding, so it is measured first and set aside from
    // the room for text.
    unsigned int terminatorSize = encoding->encodeChar(0, terminator);
    if (byteCapacity < terminatorSize) {
        // No room even for the terminator: write nothing rather than past the end.
        return;
    }
    unsigned int room = byteCapacity - terminatorSize;
    unsigned int written = 0;
    unsigned int length = getLength();
    Char const* chars = getChars();
    unsigned char scratch[8];
    for (unsigned int i = 0; i < length; ++i) {
        unsigned int n = encoding->encodeChar(chars[i], scratch);
        // Stops at the first character that does not fit whole, so the result is an unbroken
        // beginning of the text. With 5 bytes of UTF-8 capacity, "ab" followed by a 3-byte
        // character leaves room for 2 after "ab", so only "ab" and the terminator are written.
        if (n > room) {
            break;
        }
        std::memcpy(destination + written, scratch, n);
        written += n;
        room -= n;
    }
    std::memcpy(destination + written, terminator, terminatorSize);
}

void String::copyUTF16(unsigned short* destination, unsigned int unitCapacity) const
{
    copyUTF16LE(destination, unitCapacity);
}

void String::copyUTF16LE(unsigned short* destination, unsigned int unitCapacity) const
{
    // The capacity counts 16-bit units, terminator included. Capping it at 0x7FFFFFFF keeps the
    // doubling to bytes within 32 bits.
    copyBytes(reinterpret_cast<unsigned char*>(destination), std::min(unitCapacity, 0x7FFFFFFFu) * 2,
              TextEncoding::getUTF16LE());
}

void String::copyUTF16BE(unsigned short* destination, unsigned int unitCapacity) const
{
    // The same cap applies as for little-endian output; only the byte order differs.
    copyBytes(reinterpret_cast<unsigned char*>(destination), std::min(unitCapacity, 0x7FFFFFFFu) * 2,
              TextEncoding::getUTF16BE());
}

} // namespace base::core
