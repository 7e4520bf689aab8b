/*
 * Collects the state converters a CLAP plug-in offers, lists them for a scan, and runs a socket
 * session in which an engine loads one converter and has it convert state files, values and
 * amounts. Library::init has to run first: it fills the map that the lookup and both listings
 * read. A session holds its converter and library as a pair, both set or both null. Each command
 * handler reads all its arguments before it checks anything, then writes one reply, which the loop
 * flushes. Converters run code of the plug-in library, so they are released before it.
 */
#include "clap/stateconverter/ClapStateConverter.h"

#include <cstring>
#include <memory>
#include <optional>

#include "base/core/ConnectionClosedException.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "clap/ClapStateFile.h"
#include "clap/stateconverter/PluginStateReaders.h"
#include "plugin/actions/MetadataServiceProtocol.h"

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace tonvik::plugin_state_converter {

namespace {

// Room for the message a converter may leave when it fails; the size is handed to it together with
// the buffer.
constexpr size_t ERROR_BUFFER_BYTES = 1024;

void logWarning(char const* message)
{
    base::core::log(String(), base::core::LogSeverity::Warning, String(message));
}

clap_plugin_state_converter_factory const* factoryOf(ClapPlugin const* plugin)
{
    // A null plug-in is an expected input: it arises when the plug-in being scanned is not a CLAP
    // one, and it is treated like a plug-in without a factory.
    return plugin == nullptr
               ? nullptr
               : static_cast<clap_plugin_state_converter_factory const*>(plugin->getStateConverterFactory());
}

} // namespace

// The wrapper owns the converter the factory created, so destroy runs once, when the last
// reference to the wrapper goes.
Converter::~Converter()
{
    if (mConverter != nullptr && mConverter->destroy != nullptr) {
        mConverter->destroy(mConverter);
    }
}

Library::~Library()
{
    // The converters' destroy functions live in the library.
    mConverters.clear();
    mPlugin = nullptr;
}

// False means only that there is no usable factory. Entries that are skipped do not change the
// result, so true with an empty map is possible and is reported as a list of length zero.
bool Library::init()
{
    clap_plugin_state_converter_factory const* factory = factoryOf(mPlugin.get());
    // A factory that cannot list or create counts as none.
    if (factory == nullptr || factory->count == nullptr || factory->get_descriptor == nullptr ||
        factory->create == nullptr) {
        return false;
    }
    uint32_t const count = factory->count(factory);
    for (uint32_t index = 0; index < count; ++index) {
        clap_plugin_state_converter_descriptor const* descriptor = factory->get_descriptor(factory, index);
        // A bad entry is skipped rather than ending the loop, so the converters after it remain
        // available.
        if (descriptor == nullptr) {
            base::core::log(String(), base::core::LogSeverity::Warning,
                            String(StringBuilder("No clap plugin state converter provided for index ").append(index)));
            continue;
        }
        // Major version 0 marks CLAP's development stage, which is not compatible with the
        // released interface.
        if (descriptor->clap_version.major == 0) {
            logWarning("Skip incompatible clap plugin state converter");
            continue;
        }
        // The id is needed twice below, to create the converter and as its key in the map.
        if (descriptor->id == nullptr) {
            logWarning("Skip incomplete clap plugin state converter");
            continue;
        }
        clap_plugin_state_converter* created = factory->create(factory, descriptor->id);
        if (created == nullptr) {
            continue;
        }
        // Wrapped before any further check, so that each way out of this step, including the
        // `continue` below, destroys what the factory created.
        SmartPtr<Converter> converter(new Converter(created));
        // Everything later is read from the converter's own descriptor: one without it
        // cannot be described or used.
        if (created->desc == nullptr) {
            continue;
        }
        // A second converter of an id goes with `converter` at the end of the step.
        mConverters.emplace(std::string(descriptor->id), converter);
    }
    return true;
}

// The match is exact, against the id the factory's descriptor gave. An unknown id yields a null
// pointer, which loadConverter turns into a failure reply.
SmartPtr<Converter> Library::findConverter(String const& id) const
{
    auto const found = mConverters.find(id.getStdString());
    return found != mConverters.end() ? found->second : SmartPtr<Converter>();
}

// The count goes first and equals the number of entries that follow, since both come from the same
// map. Each entry is id, name, description, vendor, then the source and destination plug-in ids;
// the reader depends on this order. The descriptor can be dereferenced because init keeps no
// converter without one.
void Library::writeDescriptors(base::core::OutputStream& out) const
{
    out.writeInt32(static_cast<int32_t>(mConverters.size()));
    for (auto const& entry : mConverters) {
        clap_plugin_state_converter_descriptor const& descriptor = entry.second->descriptor();
        out.writeBinaryString(ClapPlugin::strictText(descriptor.id));
        out.writeBinaryString(ClapPlugin::strictText(descriptor.name));
        out.writeBinaryString(ClapPlugin::strictText(descriptor.description));
        out.writeBinaryString(ClapPlugin::strictText(descriptor.vendor));
        writeUniversalPluginId(ClapPlugin::strictText(descriptor.src_plugin_id.abi),
                               ClapPlugin::strictText(descriptor.src_plugin_id.id), out);
        writeUniversalPluginId(ClapPlugin::strictText(descriptor.dst_plugin_id.abi),
                               ClapPlugin::strictText(descriptor.dst_plugin_id.id), out);
    }
}

void Library::printConverter() const
{
    for (auto const& entry : mConverters) {
        clap_plugin_state_converter_descriptor const& descriptor = entry.second->descriptor();
        base::core::logInfo(String(StringBuilder("CLAP Plugin State Converter ")
                                       .append("id: ")
                                       .append(ClapPlugin::strictText(descriptor.id))
                                       .append(", name: ")
                                       .append(ClapPlugin::strictText(descriptor.name))
                                       .append(", description: ")
                                       .append(ClapPlugin::strictText(descriptor.description))
                                       .append(", vendor: ")
                                       .append(ClapPlugin::strictText(descriptor.vendor))
                                       .append(", src: {")
                                       .append(ClapPlugin::strictText(descriptor.src_plugin_id.abi))
                                       .append(", ")
                                       .append(ClapPlugin::strictText(descriptor.src_plugin_id.id))
                                       .append("}, dst: {")
                                       .append(ClapPlugin::strictText(descriptor.dst_plugin_id.abi))
                                       .append(", ")
                                       .append(ClapPlugin::strictText(descriptor.dst_plugin_id.id))
                                       .append("}")));
    }
}

void writeStateConverterSection(Plugin& plugin, base::core::OutputStream& out)
{
    // The cast gives null for a plug-in of another format; init then returns false, and the
    // section consists of the single false below.
    SmartPtr<Library> library(new Library(SmartPtr<ClapPlugin>(dynamic_cast<ClapPlugin*>(&plugin))));
    bool const initialized = library->init();
    if (initialized) {
        base::core::logInfo(String(StringBuilder("Detected CLAP Plugin Converter support in ").append(plugin.getPath())));
    }
    // The flag is written in either case, so the reader knows whether a descriptor list follows.
    out.writeBool(initialized);
    if (initialized) {
        library->writeDescriptors(out);
    }
}

// Returns 0 after listing the converters and 1 without a usable factory. A failure to load is not
// caught here and reaches the caller as an exception.
int32_t scanClapPluginStateConverters(String const& path)
{
    SmartPtr<Library> library(new Library(ClapPlugin::load(path)));
    base::core::logInfo(String(StringBuilder("Successfully loaded ClapPluginStateConveter library: ").append(path)));
    if (!library->init()) {
        base::core::logError(
            String(StringBuilder("Failed to initialize ClapPluginStateConveter library: ").append(path)));
        return 1;
    }
    base::core::logInfo(String(StringBuilder("Successfully initialized ClapPluginStateConveter library: ").append(path)));
    library->printConverter();
    return 0;
}

ConverterSession::ConverterSession(String const& connection) : mConnection(base::core::Socket::connect(connection))
{
    mInput = mConnection->getInputStream();
    mOutput = mConnection->getOutputStream();
    // As for the metadata service: an engine that stops reading, or stops in the middle
    // of a command, must not hold the process forever. Between commands it may wait.
    mConnection->setWriteStallTimeout(MetadataServiceProtocol::COMMAND_TIMEOUT_MS);
    // Bounds the strings read from the connection, so that a wrong length cannot demand an
    // arbitrary amount of memory.
    mInput->setMaxBinaryStringBytes(MetadataServiceProtocol::MAX_STRING_BYTES);
}

ConverterSession::~ConverterSession()
{
    // The plug-in's code is released first, then the streams, and last the connection they were
    // taken from.
    releaseConverter();
    mInput = nullptr;
    mOutput = nullptr;
    mConnection = nullptr;
}

void ConverterSession::releaseConverter()
{
    // The converter's destroy runs while its library is still loaded.
    mConverter = nullptr;
    mLibrary = nullptr;
}

// Serves commands one at a time until the engine closes the connection between two of them. A
// connection lost in the middle of a command is not caught here and leaves run as an exception.
void ConverterSession::run()
{
    for (;;) {
        // Lifts the deadline the previous command set; otherwise an idle engine would run into it
        // while waiting here.
        mConnection->setReadDeadline(0);
        uint8_t command = 0;
        try {
            command = mInput->readByte();
        } catch (base::core::ConnectionClosedException const&) {
            return; // the engine's way of ending the service
        }
        // The time starts once the command byte has arrived, and it covers the reading of that
        // command's arguments.
        mConnection->setReadDeadline(base::core::monotonicTimeMillis() + MetadataServiceProtocol::COMMAND_TIMEOUT_MS);
        switch (command) {
        case LOAD_CONVERTER:
            loadConverter();
            break;
        case CONVERT_STATE:
            convertState();
            break;
        case CONVERT_NORMALIZED_VALUE:
            convertNormalizedValue();
            break;
        case CONVERT_NORMALIZED_AMOUNT:
            convertNormalizedAmount();
            break;
        default:
            // The length of an unknown command's arguments is not known either, so the start of
            // the next command cannot be found and the session ends.
            throw IOException(String(StringBuilder("unexpected command: ").append(static_cast<int32_t>(command))));
        }
        // Handlers only write to the stream. Since they also return normally after a failure
        // reply, this one flush sends replies of both kinds.
        mOutput->flush();
    }
}

// Shared form of the failure replies: the code byte, then the message. The caller picks the code
// that belongs to its command.
void ConverterSession::replyFailure(uint8_t code, String const& message)
{
    mOutput->writeByte(code);
    mOutput->writeBinaryString(message);
}

void ConverterSession::replyValue(uint8_t code, clap_id id, double value)
{
    mOutput->writeByte(code);
    // The id travels as a signed number with the same bits: CLAP_INVALID_ID, 4294967295, is sent
    // as -1. The casts of the source ids below reverse this.
    mOutput->writeInt32(static_cast<int32_t>(id));
    mOutput->writeDouble(value);
}

void ConverterSession::loadConverter()
{
    String const path = mInput->readBinaryString();
    String const id = mInput->readBinaryString();
    // The previous converter goes before the new load is tried. After a failed load nothing is
    // loaded, and later conversions answer "no converter loaded" instead of using the old one.
    releaseConverter();
    SmartPtr<ClapPlugin> plugin;
    try {
        // Load reports failure by throwing. Here that becomes a reply, so the session survives and
        // the engine can try another path.
        plugin = ClapPlugin::load(path);
    } catch (base::core::Exception const&) {
        replyFailure(LOAD_FAILED, String(StringBuilder("couldn't load the clap plugin: ").append(path)));
        return;
    }
    SmartPtr<Library> library(new Library(plugin));
    // Leaves the library as the holder of the plug-in, so that dropping the library on a failure
    // below also lets go of the plug-in.
    plugin = nullptr;
    if (!library->init()) {
        replyFailure(LOAD_FAILED,
                     String(StringBuilder("couldn't intialize the converter library for the clap plugin: ").append(path)));
        return;
    }
    SmartPtr<Converter> converter = library->findConverter(id);
    if (!converter) {
        library = nullptr;
        replyFailure(LOAD_FAILED, String(StringBuilder("couldn't find the converter `")
                                             .append(id)
                                             .append("` with the clap plugin: ")
                                             .append(path)));
        return;
    }
    // Both members are set only once every check has passed, which keeps them a pair.
    mLibrary = library;
    mConverter = converter;
    mOutput->writeByte(CONVERTER_LOADED);
}

void ConverterSession::convertState()
{
    // Both paths are read before the check for a converter; left unread, their bytes would be
    // taken for the next command.
    String const source = mInput->readBinaryString();
    String const destination = mInput->readBinaryString();
    if (!mConverter) {
        replyFailure(STATE_FAILED, String("no converter loaded"));
        return;
    }
    std::optional<String> failure;
    try {
        // There are two ways to fail: a returned text, and an exception from opening or replacing
        // files. Both end as one STATE_FAILED reply, and the session goes on.
        failure = convertStateFile(source, destination);
    } catch (base::core::Exception const& e) {
        failure = e.getMessage();
    }
    if (failure) {
        replyFailure(STATE_FAILED, *failure);
    } else {
        mOutput->writeByte(STATE_CONVERTED);
    }
}

std::optional<String> ConverterSession::convertStateFile(String const& source, String const& destination)
{
    clap_plugin_state_converter_descriptor const& descriptor = mConverter->descriptor();
    // Both ends are checked before any file is touched, so an unsupported ABI leaves the
    // destination as it was.
    for (char const* abi : {descriptor.src_plugin_id.abi, descriptor.dst_plugin_id.abi}) {
        if (!isSupportedAbi(abi)) {
            return String(StringBuilder("unsupported plug-in ABI: ").append(ClapPlugin::strictText(abi)));
        }
    }
    // Created before the replacement starts, so an exception here leaves the destination alone. It
    // outlives the callback, which reads through it.
    std::unique_ptr<PluginStateReader> reader =
        createReader(descriptor.src_plugin_id.abi, descriptor.src_plugin_id.id, source);
    std::optional<String> failure;
    // The destination (which may be the source) is replaced only by a complete state.
    ClapStateFile::replaceFile(destination, [&](std::string const& temporary) {
        std::unique_ptr<PluginStateWriter> writer =
            createWriter(descriptor.dst_plugin_id.abi, descriptor.dst_plugin_id.id, String(temporary));
        clap_istream const input = makeClapInputStream(*reader);
        clap_ostream const output = makeClapOutputStream(*writer);
        clap_plugin_state_converter* converter = mConverter->get();
        // Zeroed, because a converter may fail without writing a message, and a missing
        // convert_state never touches the buffer.
        char error[ERROR_BUFFER_BYTES] = {};
        bool const converted = converter->convert_state != nullptr &&
                               converter->convert_state(converter, &input, &output, error, sizeof error);
        if (!converted) {
            failure = ClapPlugin::decodeText(error, sizeof error);
        } else if (reader->mFailed) {
            failure = String("error while reading input state");
        } else {
            // Closed before the flag is tested, so that an error in writing out the last bytes is
            // noticed as well.
            writer->close();
            if (writer->mFailed) {
                failure = String("error while writting output state");
            }
        }
        // Tests whether a text is set, not what it says: a failure with an empty message still
        // keeps the new file from replacing the destination.
        return !failure;
    });
    return failure;
}

void ConverterSession::convertNormalizedValue()
{
    int32_t const sourceId = mInput->readInt32();
    double const value = mInput->readDouble();
    if (!mConverter) {
        replyFailure(VALUE_FAILED, String("no converter loaded"));
        return;
    }
    // Written so that NaN is refused too.
    if (!(value >= 0.0 && value <= 1.0)) {
        replyFailure(VALUE_FAILED,
                     String(StringBuilder("requested to convert value that isn't normalized: ").append(value)));
        return;
    }
    clap_plugin_state_converter* converter = mConverter->get();
    // Preset, so that the reply carries defined contents even if the converter reports success
    // without filling in both results.
    clap_id destinationId = CLAP_INVALID_ID;
    double destinationValue = 0.0;
    if (converter->convert_normalized_value == nullptr ||
        !converter->convert_normalized_value(converter, static_cast<clap_id>(sourceId), value, &destinationId,
                                             &destinationValue)) {
        replyFailure(VALUE_FAILED, String("value convertion failed"));
        return;
    }
    replyValue(VALUE_CONVERTED, destinationId, destinationValue);
}

// A converter maps only values, so an amount is scaled by the slope measured between two probes,
// 0.5 and 0.6. The amount itself is not limited to 0..1, and its sign carries over to the result.
void ConverterSession::convertNormalizedAmount()
{
    int32_t const sourceId = mInput->readInt32();
    double const amount = mInput->readDouble();
    if (!mConverter) {
        replyFailure(AMOUNT_FAILED, String("no converter loaded"));
        return;
    }
    clap_plugin_state_converter* converter = mConverter->get();
    constexpr double LOW = 0.5;
    constexpr double HIGH = 0.6;
    clap_id lowId = CLAP_INVALID_ID;
    clap_id highId = CLAP_INVALID_ID;
    double lowValue = 0.0;
    double highValue = 0.0;
    if (converter->convert_normalized_value == nullptr ||
        !converter->convert_normalized_value(converter, static_cast<clap_id>(sourceId), LOW, &lowId, &lowValue) ||
        !converter->convert_normalized_value(converter, static_cast<clap_id>(sourceId), HIGH, &highId, &highValue)) {
        replyFailure(AMOUNT_FAILED, String("value convertion failed"));
        return;
    }
    // A slope between values of two different parameters would mean nothing, so both probes have
    // to name the same destination.
    if (lowId != highId) {
        replyFailure(AMOUNT_FAILED, String("got two different dst parameter ids for the same src parameter id"));
        return;
    }
    // The divisor is the double difference 0.6 - 0.5 (0.09999999999999998), not 0.1.
    double const divisor = HIGH - LOW;
    // If 0.5 maps to 0.25 and 0.6 to 0.3, the slope is about 0.5, and an amount of 0.4 becomes
    // about 0.2. A mapping that falls as the source rises gives a negative slope and turns the
    // sign of the amount.
    replyValue(AMOUNT_CONVERTED, lowId, ((highValue - lowValue) / divisor) * amount);
}

} // namespace tonvik::plugin_state_converter
