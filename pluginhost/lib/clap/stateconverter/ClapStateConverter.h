#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/RefCountable.h"
#include "base/core/SmartPtr.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "clap/ClapPlugin.h"
#include "clap/stateconverter/ClapStateConverterAbi.h"

class Plugin;

// The state converters of a CLAP library ("clap.plugin-state-converter-factory/1"):
// their list in the metadata reply, the listing action and the converter service the
// engine drives over a socket. Loaded libraries live outside any PluginHost here
// (except for the metadata reply), so dropping the last reference closes them at once:
// converters always go before their library.
namespace tonvik::plugin_state_converter {

// One created converter; destroys the plug-in's converter object with itself.
class Converter : public base::core::RefCountable {
public:
    explicit Converter(clap_plugin_state_converter* converter) : mConverter(converter) {}
    ~Converter() override;

    clap_plugin_state_converter* get() const { return mConverter; }
    // The converter object's own descriptor; never null for a converter of a Library.
    clap_plugin_state_converter_descriptor const& descriptor() const { return *mConverter->desc; }

private:
    clap_plugin_state_converter* mConverter; // owned
};

// One loaded library with every converter it offers, by converter id.
class Library : public base::core::RefCountable {
public:
    explicit Library(base::core::SmartPtr<ClapPlugin> const& plugin) : mPlugin(plugin) {}
    ~Library() override;

    // Creates every converter the factory lists; false without a plug-in or factory.
    bool init();
    base::core::SmartPtr<Converter> findConverter(base::core::String const& id) const;
    // The count, then per converter id, name, description, vendor and the source and
    // destination plug-in ids.
    void writeDescriptors(base::core::OutputStream& out) const;
    // One log line per converter.
    void printConverter() const;

private:
    base::core::SmartPtr<ClapPlugin> mPlugin;
    // Key: the converter id's UTF-8 bytes.
    std::unordered_map<std::string, base::core::SmartPtr<Converter>> mConverters;
};

// The converter section of a CLAP file's metadata reply: a bool that says whether the
// library has a converter factory, then its converter list. Main thread of the host.
void writeStateConverterSection(Plugin& plugin, base::core::OutputStream& out);

// The "clap-plugin-state-converter-scan" action: 0 when the library's converters were
// listed, 1 when it has none to list. A library that cannot be loaded throws.
int32_t scanClapPluginStateConverters(base::core::String const& path);

// The converter service of one connection: answers the engine's commands, one at a
// time, until the engine closes the connection.
class ConverterSession {
public:
    static constexpr uint8_t LOAD_CONVERTER = 1;
    static constexpr uint8_t CONVERT_STATE = 2;
    static constexpr uint8_t CONVERT_NORMALIZED_VALUE = 3;
    static constexpr uint8_t CONVERT_NORMALIZED_AMOUNT = 4;

    static constexpr uint8_t CONVERTER_LOADED = 1;
    static constexpr uint8_t LOAD_FAILED = 2;
    static constexpr uint8_t STATE_CONVERTED = 3;
    static constexpr uint8_t STATE_FAILED = 4;
    static constexpr uint8_t VALUE_CONVERTED = 5;
    static constexpr uint8_t VALUE_FAILED = 7;
    static constexpr uint8_t AMOUNT_CONVERTED = 8;
    static constexpr uint8_t AMOUNT_FAILED = 9;

    // "loopback:<port>" or "unix:<path>"; throws IOException when it cannot connect.
    explicit ConverterSession(base::core::String const& connection);
    ~ConverterSession();

    // Returns when the engine closes the connection between two commands; anything
    // else that ends the service (a bad command byte, a connection lost inside a
    // command) is thrown.
    void run();

private:
    void loadConverter();
    void convertState();
    void convertNormalizedValue();
    void convertNormalizedAmount();
    // The failure of a state conversion, none when it succeeded.
    std::optional<base::core::String> convertStateFile(base::core::String const& source, base::core::String const& destination);
    void releaseConverter();
    void replyFailure(uint8_t code, base::core::String const& message);
    void replyValue(uint8_t code, clap_id id, double value);

    base::core::SmartPtr<base::core::Socket> mConnection;
    base::core::SmartPtr<base::core::InputStream> mInput;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
    base::core::SmartPtr<Library> mLibrary;
    base::core::SmartPtr<Converter> mConverter;
};

} // namespace tonvik::plugin_state_converter
