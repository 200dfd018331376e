#pragma once
// Memory the program maps from its own file: the compiled-in pages are read
// from the program's file, and once read they count as the process's memory
// until the process lets go of them.
#include <cstddef>

namespace velmoa::host::gtk {

// Lets go of this process's pages of the whole pages inside [data, data +
// size) that a read-only mapping of a file holds: they leave the process's
// memory and are read from the file again when next used, with the same
// bytes. Pages of any other memory (anonymous or writable, whose contents
// would be lost) are left as they are. Returns the bytes let go.
std::size_t give_back_file_pages(const void* data, std::size_t size);

// The same for every mapping of a regular file that the process cannot
// write and has never written (no private copy of any of its pages): the
// code and read-only data of the program and its libraries, fonts, caches.
// Their pages stay in the system's page cache, shared with every program
// that maps them, and come back on their next use without reading the disk
// when nothing has needed the memory meanwhile. For a program about to idle
// (its page let go): most of the code it ran will not run again for a long
// while. Returns the bytes let go.
std::size_t give_back_mapped_files();

}  // namespace velmoa::host::gtk
