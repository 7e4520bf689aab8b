#pragma once

// Registers the formats this program hosts with PluginApi (CLAP, VST2 and VST3), and
// their per-audio-thread event pools with the audio-thread context manager. A
// program calls it once, first thing in main, before anything looks a format up; a
// test program replaces the entries afterwards as it needs.
void registerPluginFormats();
