/*
 * Presents plug-in state files in the CLAP, VST2 and VST3 formats as CLAP streams that a state
 * converter can read and write. The abi word picks the reader or writer class, and
 * makeClapInputStream or makeClapOutputStream wraps the object in a C stream whose calls come back
 * to its read or write. Readers check the file's structure while they are constructed, so a bad
 * file throws before any stream exists. Writers need a final close(), since the VST2 and VST3 ones
 * hold the state in memory until then. Exceptions raised during a stream call become a -1 result
 * and set mFailed on the object.
 */
#include "clap/stateconverter/PluginStateReaders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/core/FileOutputStream.h"
#include "base/core/IOException.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "clap/ClapPlugin.h"
#include "clap/ClapStateFile.h"
#include "plugin/actions/MetadataServiceProtocol.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"
#include "vst2/Vst2PresetFile.h"

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace tonvik::plugin_state_converter {

namespace {

constexpr uint32_t FILE_BUFFER_BYTES = 4096;

char const* orEmpty(char const* text)
{
    return text != nullptr ? text : "";
}

// Follows the CLAP stream contract: the count of bytes read, 0 at the end, -1 on an error. The
// stream's ctx is the bare reader pointer, so the reader must outlive the stream.
int64_t streamRead(clap_istream const* stream, void* buffer, uint64_t size)
{
    auto* reader = static_cast<PluginStateReader*>(stream->ctx);
    // Tested before the buffer, so an empty request with a null buffer is no failure.
    if (size == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        reader->mFailed = true;
        return -1;
    }
    // No exception may unwind through the plug-in's frames.
    try {
        // The cap may make the result smaller than the request, which CLAP allows; the plug-in has
        // to call again for the rest.
        return reader->read(buffer, static_cast<int64_t>(std::min(size, MAX_STREAM_CALL)));
    } catch (base::core::Exception const& e) {
        base::core::logError(String(StringBuilder("Failed to read plugin state: ").append(e.getMessage())));
    } catch (...) {
    }
    // Both catch branches end up here. The flag stays set after the call, so the failure is still
    // known if the plug-in ignores the -1.
    reader->mFailed = true;
    return -1;
}

// A null buffer is not tested here: each writer's write throws for it, and the catch below turns
// that into -1.
int64_t streamWrite(clap_ostream const* stream, void const* buffer, uint64_t size)
{
    auto* writer = static_cast<PluginStateWriter*>(stream->ctx);
    if (size == 0) {
        return 0;
    }
    int64_t const count = static_cast<int64_t>(std::min(size, MAX_STREAM_CALL));
    try {
        writer->write(buffer, count);
        // Reports the capped count, not the requested size, so that the plug-in sends the
        // remainder in another call.
        return count;
    } catch (base::core::Exception const& e) {
        base::core::logError(String(StringBuilder("Failed to write plugin state: ").append(e.getMessage())));
    } catch (...) {
    }
    writer->mFailed = true;
    return -1;
}

base::core::SmartPtr<base::core::OutputStream> createFile(String const& path)
{
    return base::core::FileOutputStream::create(path, false, nullptr, FILE_BUFFER_BYTES);
}

// The narrowing to 32 bits relies on the caller's limit; streamWrite has already capped the size.
void writeBytes(base::core::OutputStream& out, void const* buffer, int64_t size)
{
    if (buffer == nullptr) {
        throw IOException(String("write error"));
    }
    out.writeBytes(static_cast<uint8_t const*>(buffer), static_cast<uint32_t>(size));
}

} // namespace

bool isSupportedAbi(char const* abi)
{
    return abi != nullptr && (strcmp(abi, "clap") == 0 || strcmp(abi, "vst2") == 0 || strcmp(abi, "vst3") == 0);
}

namespace {

// Returns null for an unknown abi, while a file that cannot be used makes the chosen constructor
// throw. Callers have to handle both outcomes.
template <class Base, class Clap, class Vst2, class Vst3>
std::unique_ptr<Base> createFor(char const* abi, char const* pluginId, String const& path)
{
    if (!isSupportedAbi(abi)) {
        return nullptr;
    }
    pluginId = orEmpty(pluginId);
    // Index 3 exists only because isSupportedAbi has accepted the word: "clap" gives 'p', "vst2"
    // gives '2' and "vst3" falls to the default. A fourth format would need its own case here.
    switch (abi[3]) { // the one letter in which the three words differ
    case 'p':
        return std::make_unique<Clap>(abi, pluginId, path);
    case '2':
        return std::make_unique<Vst2>(abi, pluginId, path);
    default:
        return std::make_unique<Vst3>(abi, pluginId, path);
    }
}

} // namespace

std::unique_ptr<PluginStateReader> createReader(char const* abi, char const* pluginId, String const& path)
{
    return createFor<PluginStateReader, ClapPluginStateReader, Vst2PluginStateReader, Vst3PluginStateReader>(
        abi, pluginId, path);
}

std::unique_ptr<PluginStateWriter> createWriter(char const* abi, char const* pluginId, String const& path)
{
    return createFor<PluginStateWriter, ClapPluginStateWriter, Vst2PluginStateWriter, Vst3PluginStateWriter>(
        abi, pluginId, path);
}

// The stream refers to the reader without owning it, so it must not be used after the reader is
// destroyed.
clap_istream makeClapInputStream(PluginStateReader& reader)
{
    return clap_istream{&reader, streamRead};
}

clap_ostream makeClapOutputStream(PluginStateWriter& writer)
{
    return clap_ostream{&writer, streamWrite};
}

// CLAP

ClapPluginStateReader::ClapPluginStateReader(char const* abi, char const* pluginId, String const& path)
    : PluginStateReader(abi, pluginId), mIn(base::core::FileInputStream::create(path))
{
    // The order is that of the file: magic, then plug-in id. What follows is the state itself, so
    // read can continue from the current position.
    ClapStateFile::readMagic(*mIn);
    std::optional<String> const id = ClapStateFile::readPluginId(*mIn);
    // A file without an id is refused just like one with another plug-in's id.
    if (!id || *id != ClapPlugin::strictText(mPluginId)) {
        throw IOException(String("plugin id mismatch"));
    }
}

int64_t ClapPluginStateReader::read(void* buffer, int64_t size)
{
    return mIn->readBytes(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
}

ClapPluginStateWriter::ClapPluginStateWriter(char const* abi, char const* pluginId, String const& path)
    : PluginStateWriter(abi, pluginId), mOut(createFile(path))
{
    // The header goes out at once, because it holds no length that depends on the state; write
    // then passes bytes straight on to the file.
    ClapStateFile::writeHeader(*mOut, ClapPlugin::strictText(mPluginId));
}

int64_t ClapPluginStateWriter::write(void const* buffer, int64_t size)
{
    writeBytes(*mOut, buffer, size);
    return size;
}

void ClapPluginStateWriter::close()
{
    mOut->close();
}

// VST2

int32_t parseVst2PluginId(char const* text)
{
    // Parsing stops at the first character that is no digit, so "1234x" gives 1234, and text
    // without a leading number gives 0. Values outside int32 are clamped: 3000000000 becomes
    // 2147483647.
    long const value = strtol(orEmpty(text), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

Vst2PluginStateReader::Vst2PluginStateReader(char const* abi, char const* pluginId, String const& path)
    : PluginStateReader(abi, pluginId), mIn(base::core::FileInputStream::create(path))
{
    if (mIn->readInt32() != Vst2PresetFile::CHUNK_MAGIC) {
        throw IOException(String("invalid magic in plugin state file"));
    }
    if (mIn->readInt32() < VST2_BANK_HEADER_BYTES) {
        throw IOException(String("invalid chunkSize in plugin state file"));
    }
    // Kept for the test further down, so that a wrong plug-in id is reported before an unsupported
    // bank type.
    int32_t const bankMagic = mIn->readInt32();
    mIn->readInt32(); // format version
    int32_t const uniqueId = mIn->readInt32();
    mIn->readInt32(); // plug-in version
    mIn->readInt32(); // program count
    mIn->readInt32(); // current program
    uint8_t reserved[Vst2PresetFile::BANK_RESERVED_SIZE];
    mIn->readReqBytes(reserved, sizeof reserved);
    int32_t const expectedId = parseVst2PluginId(mPluginId);
    if (expectedId != uniqueId) {
        throw IOException(
            String(StringBuilder("Unexpected VST2 plugin ID: ").append(expectedId).append(" vs ").append(uniqueId)));
    }
    if (bankMagic != Vst2PresetFile::BANK_CHUNK) {
        throw IOException(String("VST2 reader only supports chunk"));
    }
    // The position now stands right behind this field, so length minus position is the number of
    // bytes left for the chunk.
    int32_t const chunkSize = mIn->readInt32();
    // A size the file cannot hold would only make the plug-in read an early end.
    if (chunkSize < 0 || static_cast<uint32_t>(chunkSize) > mIn->getLength() - mIn->getPosition()) {
        throw IOException(String("invalid chunkSize in plugin state file"));
    }
    mRemaining = chunkSize;
}

int64_t Vst2PluginStateReader::read(void* buffer, int64_t size)
{
    // Keeps the plug-in inside the chunk even if the file goes on after it. With 10 bytes left and
    // requests of 8, the calls yield 8, then 2, then 0 as the end.
    int64_t const count = std::min(size, mRemaining);
    if (count <= 0) {
        return 0;
    }
    uint32_t const got = mIn->readBytes(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(count));
    // Subtracts what was really read, as a short read must leave the rest available.
    mRemaining -= got;
    return got;
}

Vst2PluginStateWriter::Vst2PluginStateWriter(char const* abi, char const* pluginId, String const& path)
    : PluginStateWriter(abi, pluginId), mOut(createFile(path))
{
}

int64_t Vst2PluginStateWriter::write(void const* buffer, int64_t size)
{
    if (buffer == nullptr) {
        throw IOException(String("write error"));
    }
    // The chunk's length and the file's byte size are int32 fields.
    if (size > INT32_MAX - VST2_BANK_HEADER_BYTES - static_cast<int64_t>(mChunk.size())) {
        throw IOException(String("write error"));
    }
    auto const* bytes = static_cast<uint8_t const*>(buffer);
    // Only collected here: the file stores the chunk's length in front of its bytes, and the
    // length is known only at close.
    mChunk.insert(mChunk.end(), bytes, bytes + size);
    return size;
}

// Writes the whole file in the field order that Vst2PluginStateReader expects, so the two must
// change together.
void Vst2PluginStateWriter::close()
{
    int32_t const length = static_cast<int32_t>(mChunk.size());
    mOut->writeInt32(Vst2PresetFile::CHUNK_MAGIC);
    // Cannot overflow, because write refuses any bytes that would push this sum past INT32_MAX.
    mOut->writeInt32(length + VST2_BANK_HEADER_BYTES);
    mOut->writeInt32(Vst2PresetFile::BANK_CHUNK);
    mOut->writeInt32(1); // format version
    mOut->writeInt32(parseVst2PluginId(mPluginId));
    mOut->writeInt32(0); // plug-in version
    mOut->writeInt32(0); // program count
    mOut->writeInt32(0); // current program
    uint8_t const reserved[Vst2PresetFile::BANK_RESERVED_SIZE] = {};
    mOut->writeBytes(reserved, sizeof reserved);
    mOut->writeInt32(length);
    // An empty vector's data() may be null, so a state without bytes ends with its zero length.
    if (length > 0) {
        mOut->writeBytes(mChunk.data(), static_cast<uint32_t>(length));
    }
    mOut->close();
}

// VST3

namespace {

Steinberg::IBStream* openFileStream(String const& path, char const* mode)
{
    return Steinberg::Vst::FileStream::open(path.getStdString().c_str(), mode);
}

} // namespace

Vst3PluginStateReader::Vst3PluginStateReader(char const* abi, char const* pluginId, String const& path)
    : PluginStateReader(abi, pluginId)
{
    Steinberg::IBStream* file = openFileStream(path, "r");
    // The preset file cannot work without a stream; a missing file has no chunk list.
    if (file == nullptr) {
        throw IOException(String("failed to read vst3 chunk list from preset file"));
    }
    mPresetFile = std::make_unique<Steinberg::Vst::PresetFile>(file);
    file->release(); // the preset file holds its own reference
    if (!mPresetFile->readChunkList()) {
        throw IOException(String("failed to read vst3 chunk list from preset file"));
    }
    // The entry gives the offset and size of the processor's state; other chunks in the preset are
    // not handed to the converter.
    Steinberg::Vst::PresetFile::Entry const* entry = mPresetFile->getEntry(Steinberg::Vst::kComponentState);
    if (entry == nullptr) {
        throw IOException(String("couldn't find componenent state in preset file"));
    }
    // This view has its own start and end, so the plug-in sees just the component state. The
    // object is reference counted and is released in the destructor.
    mComponentState = new Steinberg::Vst::ReadOnlyBStream(mPresetFile->getStream(), entry->offset, entry->size);
}

Vst3PluginStateReader::~Vst3PluginStateReader()
{
    if (mComponentState != nullptr) {
        mComponentState->release();
    }
}

int64_t Vst3PluginStateReader::read(void* buffer, int64_t size)
{
    Steinberg::int32 got = 0;
    if (mComponentState->read(buffer, static_cast<Steinberg::int32>(size), &got) != Steinberg::kResultOk) {
        throw IOException(String("read error"));
    }
    // Less than the requested size near the end of the section, and 0 once it is used up.
    return got;
}

Vst3PluginStateWriter::Vst3PluginStateWriter(char const* abi, char const* pluginId, String const& path)
    : PluginStateWriter(abi, pluginId), mComponentState(new Steinberg::MemoryStream())
{
    Steinberg::IBStream* file = openFileStream(path, "w+");
    // A file that could not be opened is not reported yet; mPresetFile stays null and close
    // throws.
    if (file != nullptr) {
        mPresetFile = std::make_unique<Steinberg::Vst::PresetFile>(file);
        file->release();
    }
}

Vst3PluginStateWriter::~Vst3PluginStateWriter()
{
    mComponentState->release();
}

int64_t Vst3PluginStateWriter::write(void const* buffer, int64_t size)
{
    if (buffer == nullptr) {
        throw IOException(String("write error"));
    }
    Steinberg::int32 written = 0;
    // A partial write counts as a failure too, since the method always reports the full size.
    if (mComponentState->write(const_cast<void*>(buffer), static_cast<Steinberg::int32>(size), &written) !=
            Steinberg::kResultTrue ||
        written != size) {
        throw IOException(String("write error"));
    }
    return size;
}

// Writes header, component state and chunk list in this order; the list comes last because it
// records where the chunk was placed. Success drops mPresetFile, so a second call would throw.
void Vst3PluginStateWriter::close()
{
    uint8_t classId[16];
    if (mPresetFile == nullptr || !parseVst3ClassId(ClapPlugin::strictText(mPluginId), classId)) {
        throw IOException(String("failed to write the VST3 header"));
    }
    Steinberg::TUID uid;
    memcpy(uid, classId, sizeof uid);
    // Must precede writeHeader, which stores the class id in the file.
    mPresetFile->setClassID(Steinberg::FUID::fromTUID(uid));
    if (!mPresetFile->writeHeader()) {
        throw IOException(String("failed to write the VST3 header"));
    }
    // The constructor always puts a MemoryStream here, which makes the downcast valid; getData is
    // not part of the stream interface.
    auto* memory = static_cast<Steinberg::MemoryStream*>(mComponentState);
    Steinberg::int64 size = 0;
    // Writes only append, so the current position equals the number of bytes collected.
    memory->tell(&size);
    // The SDK hands the pointer to fwrite even for no bytes, which must not get null.
    char const nothing = 0;
    void const* data = size > 0 ? memory->getData() : &nothing;
    if (!mPresetFile->writeChunk(data, static_cast<Steinberg::int32>(size), Steinberg::Vst::kComponentState)) {
        throw IOException(String("failed to write the VST3 component state"));
    }
    if (!mPresetFile->writeChunkList()) {
        throw IOException(String("failed to write the VST3 chunk list"));
    }
    // Closes the file, so that everything is on its way to the disk.
    mPresetFile.reset();
}

} // namespace tonvik::plugin_state_converter
