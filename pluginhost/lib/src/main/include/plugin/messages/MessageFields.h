#pragma once

#include <cstdint>

#include "base/core/String.h"

namespace base::core {
class InputStream;
class OutputStream;
class StringBuilder;
} // namespace base::core

// Where a field differs from the plain form of its type: on the wire in its type's
// form and printed with its name.
enum class FieldForm : uint8_t {
    Plain,
    // An int32 printed as the unsigned value of its 32 bits.
    PrintedUnsigned,
    // On the wire only.
    NotPrinted,
    // Printed only: the engine rebuilds it from its own request.
    NotWritten,
};

// A colour of three 8-bit components. It travels as three int16 in the order red, blue,
// green, of which the reader keeps the low 8 bits, and prints as red, green, blue.
struct ColourField {
    uint8_t& red;
    uint8_t& green;
    uint8_t& blue;
};

// What a message hands its fields to, one call per field in wire order, its base's
// fields first. A message lists its fields once (its `fields` override) and its base
// reads, writes and prints them through the three visitors below, so that the wire
// form and the printed form cannot drift apart. The wire forms: bool one byte, uint8_t
// one byte, int32_t and uint32_t int32, int64_t int64, float and double in their
// widths, text a binary string; all in the stream's own byte order.
class MessageFields {
public:
    virtual void operator()(char const* name, bool& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(char const* name, uint8_t& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(char const* name, int32_t& value, FieldForm form = FieldForm::Plain) = 0;
    // Prints unsigned.
    virtual void operator()(char const* name, uint32_t& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(char const* name, int64_t& value, FieldForm form = FieldForm::Plain) = 0;
    // Prints as a double.
    virtual void operator()(char const* name, float& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(char const* name, double& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(char const* name, base::core::String& value, FieldForm form = FieldForm::Plain) = 0;
    virtual void operator()(ColourField colour) = 0;

protected:
    ~MessageFields() = default;
};

// Reads each field that travels, in turn. Stream failures pass through.
class MessageFieldReader final : public MessageFields {
public:
    explicit MessageFieldReader(base::core::InputStream& in) : mIn(in) {}

    void operator()(char const* name, bool& value, FieldForm form) override;
    void operator()(char const* name, uint8_t& value, FieldForm form) override;
    void operator()(char const* name, int32_t& value, FieldForm form) override;
    void operator()(char const* name, uint32_t& value, FieldForm form) override;
    void operator()(char const* name, int64_t& value, FieldForm form) override;
    void operator()(char const* name, float& value, FieldForm form) override;
    void operator()(char const* name, double& value, FieldForm form) override;
    void operator()(char const* name, base::core::String& value, FieldForm form) override;
    void operator()(ColourField colour) override;

private:
    base::core::InputStream& mIn;
};

// Writes each field that travels, in turn; the fields are only read.
class MessageFieldWriter final : public MessageFields {
public:
    explicit MessageFieldWriter(base::core::OutputStream& out) : mOut(out) {}

    void operator()(char const* name, bool& value, FieldForm form) override;
    void operator()(char const* name, uint8_t& value, FieldForm form) override;
    void operator()(char const* name, int32_t& value, FieldForm form) override;
    void operator()(char const* name, uint32_t& value, FieldForm form) override;
    void operator()(char const* name, int64_t& value, FieldForm form) override;
    void operator()(char const* name, float& value, FieldForm form) override;
    void operator()(char const* name, double& value, FieldForm form) override;
    void operator()(char const* name, base::core::String& value, FieldForm form) override;
    void operator()(ColourField colour) override;

private:
    base::core::OutputStream& mOut;
};

// Appends each printed field as an argument; the fields are only read.
class MessageFieldPrinter final : public MessageFields {
public:
    explicit MessageFieldPrinter(base::core::StringBuilder& builder) : mBuilder(builder) {}

    void operator()(char const* name, bool& value, FieldForm form) override;
    void operator()(char const* name, uint8_t& value, FieldForm form) override;
    void operator()(char const* name, int32_t& value, FieldForm form) override;
    void operator()(char const* name, uint32_t& value, FieldForm form) override;
    void operator()(char const* name, int64_t& value, FieldForm form) override;
    void operator()(char const* name, float& value, FieldForm form) override;
    void operator()(char const* name, double& value, FieldForm form) override;
    void operator()(char const* name, base::core::String& value, FieldForm form) override;
    void operator()(ColourField colour) override;

private:
    base::core::StringBuilder& mBuilder;
};
