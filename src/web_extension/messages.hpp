#pragma once

// The messages between the program and its extension in the engine's web processes.
namespace kavri::web_extension {

// The program's folder holds the extension in a folder of this name: the engine loads every
// module of the folder it is given.
inline constexpr const char* kFolder = KAVRI_WEB_EXTENSION_FOLDER;
// The extension's file in that folder.
inline constexpr const char* kModule = KAVRI_WEB_EXTENSION_MODULE;

// To every web process: give the heap's free memory back to the system.
inline constexpr const char* kTrim = "heap-trim";
// From a web process, once it has.
inline constexpr const char* kTrimmed = "heap-trimmed";

}  // namespace kavri::web_extension
