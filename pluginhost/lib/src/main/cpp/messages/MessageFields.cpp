/*
 * Three function objects that a message can apply to its fields: one reads them from a stream, one
 * writes them, and one prints them with their names. They accept the same arguments, so a single
 * listing of the fields can serve all three and keep the reading and writing order equal. The form
 * of a field can exclude it from the stream or from the printed text, and these two choices are
 * independent.
 */
#include "plugin/messages/MessageFields.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

using base::core::String;

// --- Reading -------------------------------------------------------------------------

void MessageFieldReader::operator()(char const*, bool& value, FieldForm form)
{
    // A field that is not on the wire keeps the value it had; nothing is consumed from the stream
    // for it.
    if (form != FieldForm::NotWritten) {
        value = mIn.readBool();
    }
}

void MessageFieldReader::operator()(char const*, uint8_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readByte();
    }
}

void MessageFieldReader::operator()(char const*, int32_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readInt32();
    }
}

void MessageFieldReader::operator()(char const*, uint32_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        // Undoes the writer's cast to int32, so values above 2147483647 survive: 4294967295
        // travels as -1.
        value = static_cast<uint32_t>(mIn.readInt32());
    }
}

void MessageFieldReader::operator()(char const*, int64_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readInt64();
    }
}

void MessageFieldReader::operator()(char const*, float& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readFloat();
    }
}

void MessageFieldReader::operator()(char const*, double& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readDouble();
    }
}

void MessageFieldReader::operator()(char const*, String& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        value = mIn.readBinaryString();
    }
}

// Red, blue, green is the wire order, and the writer uses the same one. Swapping two lines on one
// side alone would exchange these colours. The argument is passed by value, so the stores reach
// the message only through members that refer to it.
void MessageFieldReader::operator()(ColourField colour)
{
    // Each part takes 16 bits in the stream but only the low byte is kept: 0x01FF would become
    // 0xFF.
    colour.red = static_cast<uint8_t>(mIn.readInt16() & 0xFF);
    colour.blue = static_cast<uint8_t>(mIn.readInt16() & 0xFF);
    colour.green = static_cast<uint8_t>(mIn.readInt16() & 0xFF);
}

// --- Writing -------------------------------------------------------------------------

void MessageFieldWriter::operator()(char const*, bool& value, FieldForm form)
{
    // The reader skips the field under the same condition; if the two differed, the fields after
    // it would be read from the wrong place.
    if (form != FieldForm::NotWritten) {
        mOut.writeBool(value);
    }
}

void MessageFieldWriter::operator()(char const*, uint8_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeByte(value);
    }
}

void MessageFieldWriter::operator()(char const*, int32_t& value, FieldForm form)
{
    // PrintedUnsigned matters to the printer alone, so such a field is written like a normal one.
    if (form != FieldForm::NotWritten) {
        mOut.writeInt32(value);
    }
}

void MessageFieldWriter::operator()(char const*, uint32_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeInt32(static_cast<int32_t>(value));
    }
}

void MessageFieldWriter::operator()(char const*, int64_t& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeInt64(value);
    }
}

void MessageFieldWriter::operator()(char const*, float& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeFloat(value);
    }
}

void MessageFieldWriter::operator()(char const*, double& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeDouble(value);
    }
}

// The value is not changed here; the parameter is a non-const reference only to match the reader's
// signature.
void MessageFieldWriter::operator()(char const*, String& value, FieldForm form)
{
    if (form != FieldForm::NotWritten) {
        mOut.writeBinaryString(value);
    }
}

void MessageFieldWriter::operator()(ColourField colour)
{
    // Each part is widened to 16 bits, so 200 is sent as 200 and the reader's mask leaves it
    // unchanged.
    mOut.writeInt16(static_cast<int16_t>(colour.red));
    mOut.writeInt16(static_cast<int16_t>(colour.blue));
    mOut.writeInt16(static_cast<int16_t>(colour.green));
}

// --- Printing ------------------------------------------------------------------------

void MessageFieldPrinter::operator()(char const* name, bool& value, FieldForm form)
{
    // Only NotPrinted leaves a field out, so one that is never sent still shows up in the text.
    if (form != FieldForm::NotPrinted) {
        mBuilder.appendArgument(name, value);
    }
}

void MessageFieldPrinter::operator()(char const* name, uint8_t& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        // Passed as an int so that the builder gets a number and not a character type.
        mBuilder.appendArgument(name, static_cast<int>(value));
    }
}

void MessageFieldPrinter::operator()(char const* name, int32_t& value, FieldForm form)
{
    // For values whose bits are meant as unsigned: -1 is printed as 4294967295. The other integer
    // overloads have no such case.
    if (form == FieldForm::PrintedUnsigned) {
        mBuilder.appendArgument(name, static_cast<unsigned int>(static_cast<uint32_t>(value)));
    } else if (form != FieldForm::NotPrinted) {
        mBuilder.appendArgument(name, static_cast<int>(value));
    }
}

void MessageFieldPrinter::operator()(char const* name, uint32_t& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        mBuilder.appendArgument(name, static_cast<unsigned int>(value));
    }
}

void MessageFieldPrinter::operator()(char const* name, int64_t& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        // int64_t is long on some platforms and long long on others; the cast gives the builder
        // the same type on both.
        mBuilder.appendArgument(name, static_cast<long long>(value));
    }
}

void MessageFieldPrinter::operator()(char const* name, float& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        // Widening to double is exact, but it can bring out the float's rounding: 0.1f is about
        // 0.100000001490116 as a double.
        mBuilder.appendArgument(name, static_cast<double>(value));
    }
}

void MessageFieldPrinter::operator()(char const* name, double& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        mBuilder.appendArgument(name, value);
    }
}

void MessageFieldPrinter::operator()(char const* name, String& value, FieldForm form)
{
    if (form != FieldForm::NotPrinted) {
        mBuilder.appendArgument(name, value);
    }
}

// There is no form here, so a colour is always printed. The order is red, green, blue, unlike the
// order on the wire.
void MessageFieldPrinter::operator()(ColourField colour)
{
    mBuilder.appendArgument("_red", static_cast<int>(colour.red));
    mBuilder.appendArgument("_green", static_cast<int>(colour.green));
    mBuilder.appendArgument("_blue", static_cast<int>(colour.blue));
}
