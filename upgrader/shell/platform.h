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

}  // namespace upg
