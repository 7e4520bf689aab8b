#pragma once

// Classes and functions of the engine that a host API plug-in uses. The engine executable
// defines them and exports them; plug-ins resolve them when they are loaded.
#define ENGINE_API __attribute__((visibility("default")))
