#pragma once

#include "core/Messages.h"

// The job runner's own messages beside the shared ones; the language files carry them in
// their ResourceString section too.
inline constexpr TMessageText RES_Same_File{
    "RES_Same_File", " is the file being converted; it cannot be its own target."};
inline constexpr TMessageText RES_Not_Wav_Source{"RES_Not_Wav_Source",
                                                 " is not a WAV file that can be converted."};
inline constexpr TMessageText RES_Not_Mp3_Source{"RES_Not_Mp3_Source",
                                                 " is not an MP3 file that can be decoded."};
inline constexpr TMessageText RES_Folder_Not_Writable{
    "RES_Folder_Not_Writable", " cannot be written to. The job has stopped: "};
inline constexpr TMessageText RES_Cannot_Create_Folder{"RES_Cannot_Create_Folder",
                                                       "Cannot create "};
inline constexpr TMessageText RES_Wma_Unfinished{
    "RES_Wma_Unfinished", "The WMA encoder ended before the file was complete."};
inline constexpr TMessageText RES_Disc_Removed{"RES_Disc_Removed",
                                               "The disc was removed. The extraction has stopped."};
inline constexpr TMessageText RES_Job_Summary{
    "RES_Job_Summary", "Done: %1 file(s) made, %2 failed, %3 skipped - in %4"};
