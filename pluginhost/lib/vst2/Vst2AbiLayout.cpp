// Compile-time checks of the VST 2.4 declarations against the published layouts:
// every declared record's size and each field's offset, for both builds. The i386
// offsets of AEffect, VstParameterProperties, VstTimeInfo and VstMidiEvent were
// measured on real i386 plug-in binaries. A mismatch here means a plug-in would read
// or write the wrong bytes.

#include <cstddef>

#include "vst2/Vst2Abi.h"

#if defined(__i386__)
// Both columns are written at every check, but only the running build's number reaches the
// compiler. A wrong number in the other column therefore stays unnoticed until that build is
// compiled, so build both after changing a record.
#define VST2_LAYOUT(i386, x86_64) (i386)
#elif defined(__x86_64__)
#define VST2_LAYOUT(i386, x86_64) (x86_64)
#else
#error "Only the i386 and x86-64 layouts are known."
#endif

// Written without a message, which needs C++17. On i386, VST2_SIZE(AEffect, 144, 192) becomes
// static_assert(sizeof(AEffect) == (144)). The size check also catches tail padding, which no
// offset check shows.
#define VST2_SIZE(type, i386, x86_64) static_assert(sizeof(type) == VST2_LAYOUT(i386, x86_64))
// Checks a field by name, so swapping two fields of equal width fails here although the size stays
// the same. A change of type that keeps width and alignment, such as int32_t to float, passes.
#define VST2_OFFSET(type, field, i386, x86_64) static_assert(offsetof(type, field) == VST2_LAYOUT(i386, x86_64))

// The last field ends the record exactly: 88 + 56 = 144 on i386 and 136 + 56 = 192 on x86-64.
VST2_SIZE(AEffect, 144, 192);
VST2_OFFSET(AEffect, magic, 0, 0);
// On x86-64 the pointer needs 8-byte alignment, so 4 bytes of padding follow magic.
VST2_OFFSET(AEffect, dispatcher, 4, 8);
VST2_OFFSET(AEffect, process, 8, 16);
VST2_OFFSET(AEffect, setParameter, 12, 24);
VST2_OFFSET(AEffect, getParameter, 16, 32);
VST2_OFFSET(AEffect, numPrograms, 20, 40);
VST2_OFFSET(AEffect, numParams, 24, 44);
VST2_OFFSET(AEffect, numInputs, 28, 48);
VST2_OFFSET(AEffect, numOutputs, 32, 52);
VST2_OFFSET(AEffect, flags, 36, 56);
// Five 4-byte fields run from 40 to 60 on x86-64, and 4 bytes of padding bring this one to 64. On
// i386 they end at 40 and no padding is needed.
VST2_OFFSET(AEffect, resvd1, 40, 64);
VST2_OFFSET(AEffect, resvd2, 44, 72);
VST2_OFFSET(AEffect, initialDelay, 48, 80);
VST2_OFFSET(AEffect, realQualities, 52, 84);
VST2_OFFSET(AEffect, offQualities, 56, 88);
VST2_OFFSET(AEffect, ioRatio, 60, 92);
VST2_OFFSET(AEffect, object, 64, 96);
VST2_OFFSET(AEffect, user, 68, 104);
VST2_OFFSET(AEffect, uniqueID, 72, 112);
VST2_OFFSET(AEffect, version, 76, 116);
VST2_OFFSET(AEffect, processReplacing, 80, 120);
VST2_OFFSET(AEffect, processDoubleReplacing, 84, 128);
VST2_OFFSET(AEffect, future, 88, 136);

VST2_SIZE(VstEvent, 32, 32);
VST2_OFFSET(VstEvent, type, 0, 0);
VST2_OFFSET(VstEvent, byteSize, 4, 4);
VST2_OFFSET(VstEvent, deltaFrames, 8, 8);
VST2_OFFSET(VstEvent, flags, 12, 12);
VST2_OFFSET(VstEvent, data, 16, 16);

// Same size and same first four offsets as VstEvent, so type can be read through a VstEvent
// pointer before the actual record is known.
VST2_SIZE(VstMidiEvent, 32, 32);
VST2_OFFSET(VstMidiEvent, type, 0, 0);
VST2_OFFSET(VstMidiEvent, byteSize, 4, 4);
VST2_OFFSET(VstMidiEvent, deltaFrames, 8, 8);
VST2_OFFSET(VstMidiEvent, flags, 12, 12);
VST2_OFFSET(VstMidiEvent, noteLength, 16, 16);
VST2_OFFSET(VstMidiEvent, noteOffset, 20, 20);
VST2_OFFSET(VstMidiEvent, midiData, 24, 24);
VST2_OFFSET(VstMidiEvent, detune, 28, 28);
VST2_OFFSET(VstMidiEvent, noteOffVelocity, 29, 29);
VST2_OFFSET(VstMidiEvent, reserved1, 30, 30);
VST2_OFFSET(VstMidiEvent, reserved2, 31, 31);

// On x86-64 this is 16 bytes longer than VstEvent, so a copy of sizeof(VstEvent) bytes would stop
// just before sysexDump.
VST2_SIZE(VstMidiSysexEvent, 32, 48);
VST2_OFFSET(VstMidiSysexEvent, type, 0, 0);
VST2_OFFSET(VstMidiSysexEvent, byteSize, 4, 4);
VST2_OFFSET(VstMidiSysexEvent, deltaFrames, 8, 8);
VST2_OFFSET(VstMidiSysexEvent, flags, 12, 12);
VST2_OFFSET(VstMidiSysexEvent, dumpBytes, 16, 16);
// Five 4-byte fields end at 20; x86-64 pads to 24.
VST2_OFFSET(VstMidiSysexEvent, resvd1, 20, 24);
VST2_OFFSET(VstMidiSysexEvent, sysexDump, 24, 32);
VST2_OFFSET(VstMidiSysexEvent, resvd2, 28, 40);

VST2_SIZE(VstEvents, 16, 32);
VST2_OFFSET(VstEvents, numEvents, 0, 0);
VST2_OFFSET(VstEvents, reserved, 4, 8);
// The base for sizing a list: three events take 8 + 3 * 4 = 20 bytes on i386 and 16 + 3 * 8 = 40
// on x86-64.
VST2_OFFSET(VstEvents, events, 8, 16);

// Eight doubles and six 4-byte integers: 64 + 24 = 88, a multiple of 8, so neither build adds tail
// padding.
VST2_SIZE(VstTimeInfo, 88, 88);
VST2_OFFSET(VstTimeInfo, samplePos, 0, 0);
VST2_OFFSET(VstTimeInfo, sampleRate, 8, 8);
VST2_OFFSET(VstTimeInfo, nanoSeconds, 16, 16);
VST2_OFFSET(VstTimeInfo, ppqPos, 24, 24);
VST2_OFFSET(VstTimeInfo, tempo, 32, 32);
VST2_OFFSET(VstTimeInfo, barStartPos, 40, 40);
VST2_OFFSET(VstTimeInfo, cycleStartPos, 48, 48);
VST2_OFFSET(VstTimeInfo, cycleEndPos, 56, 56);
VST2_OFFSET(VstTimeInfo, timeSigNumerator, 64, 64);
VST2_OFFSET(VstTimeInfo, timeSigDenominator, 68, 68);
VST2_OFFSET(VstTimeInfo, smpteOffset, 72, 72);
VST2_OFFSET(VstTimeInfo, smpteFrameRate, 76, 76);
VST2_OFFSET(VstTimeInfo, samplesToNextClock, 80, 80);
VST2_OFFSET(VstTimeInfo, flags, 84, 84);

VST2_SIZE(VstPinProperties, 128, 128);
VST2_OFFSET(VstPinProperties, label, 0, 0);
VST2_OFFSET(VstPinProperties, flags, 64, 64);
VST2_OFFSET(VstPinProperties, arrangementType, 68, 68);
VST2_OFFSET(VstPinProperties, shortLabel, 72, 72);
VST2_OFFSET(VstPinProperties, future, 80, 80);

// No field needs more than 4-byte alignment, so both columns agree throughout.
VST2_SIZE(VstParameterProperties, 152, 152);
VST2_OFFSET(VstParameterProperties, stepFloat, 0, 0);
VST2_OFFSET(VstParameterProperties, smallStepFloat, 4, 4);
VST2_OFFSET(VstParameterProperties, largeStepFloat, 8, 8);
VST2_OFFSET(VstParameterProperties, label, 12, 12);
VST2_OFFSET(VstParameterProperties, flags, 76, 76);
VST2_OFFSET(VstParameterProperties, minInteger, 80, 80);
VST2_OFFSET(VstParameterProperties, maxInteger, 84, 84);
VST2_OFFSET(VstParameterProperties, stepInteger, 88, 88);
VST2_OFFSET(VstParameterProperties, largeStepInteger, 92, 92);
VST2_OFFSET(VstParameterProperties, shortLabel, 96, 96);
// Four 2-byte fields fill 104 to 112, leaving no gap before categoryLabel.
VST2_OFFSET(VstParameterProperties, displayIndex, 104, 104);
VST2_OFFSET(VstParameterProperties, category, 106, 106);
VST2_OFFSET(VstParameterProperties, numParametersInCategory, 108, 108);
VST2_OFFSET(VstParameterProperties, reserved, 110, 110);
VST2_OFFSET(VstParameterProperties, categoryLabel, 112, 112);
VST2_OFFSET(VstParameterProperties, future, 136, 136);

VST2_SIZE(MidiKeyName, 80, 80);
VST2_OFFSET(MidiKeyName, thisProgramIndex, 0, 0);
VST2_OFFSET(MidiKeyName, thisKeyNumber, 4, 4);
VST2_OFFSET(MidiKeyName, keyName, 8, 8);
VST2_OFFSET(MidiKeyName, reserved, 72, 72);
VST2_OFFSET(MidiKeyName, flags, 76, 76);

VST2_SIZE(VstPatchChunkInfo, 64, 64);
VST2_OFFSET(VstPatchChunkInfo, version, 0, 0);
VST2_OFFSET(VstPatchChunkInfo, pluginUniqueID, 4, 4);
VST2_OFFSET(VstPatchChunkInfo, pluginVersion, 8, 8);
VST2_OFFSET(VstPatchChunkInfo, numElements, 12, 12);
VST2_OFFSET(VstPatchChunkInfo, future, 16, 16);

// Four 2-byte fields of equal width: only the offsets below would reveal a changed order.
VST2_SIZE(ERect, 8, 8);
VST2_OFFSET(ERect, top, 0, 0);
VST2_OFFSET(ERect, left, 2, 2);
VST2_OFFSET(ERect, bottom, 4, 4);
VST2_OFFSET(ERect, right, 6, 6);
