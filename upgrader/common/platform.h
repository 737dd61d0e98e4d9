// What differs between the platforms the upgrader's logic is built for.
#pragma once

namespace upg {

// The folder separator of paths the logic joins and splits: the program
// folder + settings.ini or log.txt, the list file's folder, the elements of
// a short path.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Whether the directory search (FileSystem::find) reads wildcards in a name.
// The Windows search (FindFirstFileA) does, and then finds whichever
// matching entry the folder lists first; the Linux search takes every
// character of a name literally, as '*' and '?' are ordinary characters in
// Linux file names.
#ifdef _WIN32
constexpr bool kLookupTakesWildcards = true;
#else
constexpr bool kLookupTakesWildcards = false;
#endif

}  // namespace upg
