// The usage texts as the console shows them, byte for byte: the command-line
// tests assert them, and the tests of the programs' runs check against them.
#pragma once

namespace printed {

inline constexpr char READER_USAGE[] =
    "Usage: VDREAD [/H] [/2] [/R] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         source drive (default A:)\r\n"
    "         \"path\"       destination directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n"
    "         /2           for double-sided disks\r\n"
    "         /R           to retrieve ROM image (see manual)\r\n";

inline constexpr char WRITER_USAGE[] =
    "Usage: VDWRITE [/H] [/V] [d:] [path\\]diskname[.DSK]\r\n"
    "         \"d:\"         destination drive (default A:)\r\n"
    "         \"path\"       source directory for virtual disk\r\n"
    "         \"diskname\"   name of virtual disk\r\n"
    "         /H           if using 80-track disk in 1.2Mb drive\r\n"
    "         /V           to verify each side after writing it\r\n";

}  // namespace printed
