/*
 * Declares each user-visible message as a pair of lookup key and built-in English text, with the
 * key spelled as the constant's name. The constants are inline constexpr, so every translation
 * unit shares one object per name, and the addresses in AllMessageTexts are the ones callers pass
 * to GetMessageText. Many texts are fragments: a leading space or lowercase start needs text put
 * before them, and a trailing space or colon needs text after. The %1-style markers are
 * placeholders, so translations must keep these edges and markers.
 */
#pragma once

#include <QString>

#include <span>

// A message of the program: its key in the ResourceString section of the language files and
// its built-in English text.
struct TMessageText {
    // Read as Latin-1 by GetMessageText, so it must stay within that character set; in every
    // constant here it equals the constant's own name.
    const char* Key;
    // Read as UTF-8 and shown only when the language is English; for any other language it is
    // ignored, even when the key is missing from the file.
    const char* English;
};

// The text of a message in the current language (AppOptions Lan). English returns the built-in
// text; any other language reads its file each time, and a key missing there gives "".
QString GetMessageText(const TMessageText& message);
// Takes the key and English text directly, so it also serves keys with no constant here; those are
// absent from AllMessageTexts and so from its completeness checks.
QString GetMessageText(const QString& key, const QString& english);

// Every message key, for checks that the language files are complete.
std::span<const TMessageText* const> AllMessageTexts();

// Follows the not-found message of the Other language item.
inline constexpr const char* kOtherLanguageHint =
    "You are welcome to translate Trackmere into your language: see "
    "https://trackmere.org/translate for how to make a CLan_Other.ini.";

inline constexpr TMessageText RES_Ask_RemoveTag{"RES_Ask_RemoveTag",
                                                "Do you want to remove these tags?"};
inline constexpr TMessageText RES_Check_CDRom{"RES_Check_CDRom",
                                              "Can not find audio CD in your CD device."};
inline constexpr TMessageText RES_Check_FileName{"RES_Check_FileName",
                                                 "Please check the filename correct or not"};
inline constexpr TMessageText RES_Check_Mp3Options{
    "RES_Check_Mp3Options",
    "Create MP3 file error!\nPlease check the output and lame options or run application again."};
inline constexpr TMessageText RES_Check_Output{"RES_Check_Output",
                                               "Please check the output directory setting."};
// Starts with a space and has no subject, so it reads as a sentence only after a count or other
// text put in front of it.
inline constexpr TMessageText RES_Clear_History{"RES_Clear_History", " list records are deleted!"};
inline constexpr TMessageText RES_Close_CD_Error{"RES_Close_CD_Error",
                                                 "Error while closing CD handle!"};
inline constexpr TMessageText RES_Config_Error{"RES_Config_Error",
                                               "CD device information error in your configration!"};
inline constexpr TMessageText RES_CreateFileError{
    "RES_CreateFileError", "WAV file will be created maybe is been using,extract failed!"};
inline constexpr TMessageText RES_CreateProcess_Error{"RES_CreateProcess_Error",
                                                      "Error while creating mp3 encoding process!"};
// The leading space expects the title before it, giving "<title> is not a valid file name...".
inline constexpr TMessageText RES_CreateWavFileError{
    "RES_CreateWavFileError",
    " is not a valid file name.Please rename the Title in the CD tracks list."};
// Lowercase and without a subject, so it reads as complete only after some name put in front.
inline constexpr TMessageText RES_Create_Directory{"RES_Create_Directory",
                                                   "creates a new directory?"};
// A bare word, like Encoding and Extracting below, unlike the "..." endings of the initializing
// and recording texts.
inline constexpr TMessageText RES_Decoding{"RES_Decoding", "Decoding"};
inline constexpr TMessageText RES_Delete_Fail{
    "RES_Delete_Fail", "Error when deleting file, please check if the file is being uesd."};
inline constexpr TMessageText RES_Directory_Not_Exist{"RES_Directory_Not_Exist",
                                                      "The output directory does not exist."};
inline constexpr TMessageText RES_Discard_Modify{"RES_Discard_Modify",
                                                 "Discard the modification since last save file."};
inline constexpr TMessageText RES_Encoding{"RES_Encoding", "Encoding"};
inline constexpr TMessageText RES_Extracting{"RES_Extracting", "Extracting"};
// Like the two texts after it, only the tail of a sentence about a file; its leading space
// separates it from the name put in front.
inline constexpr TMessageText RES_File_Cannot_Create{"RES_File_Cannot_Create", " maybe be used!"};
inline constexpr TMessageText RES_File_Not_Saved{
    "RES_File_Not_Saved", " could not be saved; the file was left as it was."};
inline constexpr TMessageText RES_File_Exist{"RES_File_Exist", " has existed,overite it?"};
inline constexpr TMessageText RES_Get_CDHandle{"RES_Get_CDHandle",
                                               "Please access CD devices rightly above all!"};
inline constexpr TMessageText RES_Have_Modify{"RES_Have_Modify", " has been modified,Save it?"};
inline constexpr TMessageText RES_ID3Edit_Caption{"RES_ID3Edit_Caption", "ID3 Tag Edit"};
inline constexpr TMessageText RES_Initing{"RES_Initing", "Initializing..."};
inline constexpr TMessageText RES_MCI_Init_Fail{"RES_MCI_Init_Fail",
                                                "Error while initializing sound device!"};
inline constexpr TMessageText RES_MP3_TO_WAV{"RES_MP3_TO_WAV", "Decoding MP3 to WAV"};
inline constexpr TMessageText RES_ModifyCDParmsError{"RES_ModifyCDParmsError",
                                                     "CD extract failed!Please try again."};
inline constexpr TMessageText RES_NoNameStr{"RES_NoNameStr", "NoName"};
inline constexpr TMessageText RES_NoWmaEncoder{
    "RES_NoWmaEncoder",
    "Can not find WMA encoder (trackmere-wmaenc),please contact with support@trackmere.org!"};
inline constexpr TMessageText RES_Normalize_Error{"RES_Normalize_Error",
                                                  "Error while normalizing the WAV file!"};
inline constexpr TMessageText RES_NotFound_CDRom{"RES_NotFound_CDRom", "No CD devices found!"};
inline constexpr TMessageText RES_NotRead_Cd{"RES_NotRead_Cd", "Not get CD device information!"};
// Unlike the fragments around it, it starts with no space, so the text put before it must end in
// its own separator.
inline constexpr TMessageText RES_Operate_Fail{"RES_Operate_Fail", "maybe be used,operate fail!"};
// The trailing space keeps whatever follows apart from the word.
inline constexpr TMessageText RES_Play{"RES_Play", "Play "};
inline constexpr TMessageText RES_DataTrack_Error{
    "RES_DataTrack_Error", " is a data track and cannot be extracted as audio."};
// Open at both ends: a name before the leading space and a reason after the trailing colon and
// space.
inline constexpr TMessageText RES_WriteWavFile_Error{"RES_WriteWavFile_Error",
                                                     " could not be written: "};
inline constexpr TMessageText RES_ReadCDAudioError{"RES_ReadCDAudioError",
                                                   "Error while reading CD information!"};
inline constexpr TMessageText RES_ReadTocError{"RES_ReadTocError",
                                               "Error while reading TOC information!"};
inline constexpr TMessageText RES_RealOne_Window_Exist{
    "RES_RealOne_Window_Exist", "Please close VLC media player firstly.Continue?"};
inline constexpr TMessageText RES_RecordingStr{"RES_RecordingStr", "Recording..."};
inline constexpr TMessageText RES_RemoveTag_Error{"RES_RemoveTag_Error", "Could not remove Tag!"};
inline constexpr TMessageText RES_Rip_Time_Error{"RES_Rip_Time_Error",
                                                 "Please check the song length to extract."};
inline constexpr TMessageText RES_SaveTag_Error{"RES_SaveTag_Error", "Could not save Tag!"};
inline constexpr TMessageText RES_Save_Error{"RES_Save_Error", "Error while saving sound file!"};
inline constexpr TMessageText RES_Save_Fail{
    "RES_Save_Fail", "Error when saving WAV file,please check if the file is being uesd."};
inline constexpr TMessageText RES_Select_0{
    "RES_Select_0", "You select to extract 0 second, please change it on Options dialog."};
inline constexpr TMessageText RES_Select_Directory{
    "RES_Select_Directory", "Please select the directory to save mp3 and wav file"};
inline constexpr TMessageText RES_Select_Track{"RES_Select_Track",
                                               "Please select a track at least!"};
inline constexpr TMessageText RES_TitleStr{"RES_TitleStr", "Record"};
inline constexpr TMessageText RES_WAV_RESAMPLE{"RES_WAV_RESAMPLE", "Resampling WAV"};
inline constexpr TMessageText RES_WAV_TO_MP3{"RES_WAV_TO_MP3", "Encoding WAV to MP3"};
inline constexpr TMessageText RES_WAV_TO_OGG{"RES_WAV_TO_OGG", "Encoding WAV to OGG"};
inline constexpr TMessageText RES_WAV_TO_WMA{"RES_WAV_TO_WMA", "Encoding WAV to WMA"};
inline constexpr TMessageText RES_Wav_File{"RES_Wav_File", "The save file should be WAV!"};

// The job runner's messages.
inline constexpr TMessageText RES_Same_File{
    "RES_Same_File", " is the file being converted; it cannot be its own target."};
inline constexpr TMessageText RES_Not_Wav_Source{"RES_Not_Wav_Source",
                                                 " is not a WAV file that can be converted."};
inline constexpr TMessageText RES_Not_Mp3_Source{"RES_Not_Mp3_Source",
                                                 " is not an MP3 file that can be decoded."};
// Also open at both ends: the folder goes first and the reason for stopping after the colon.
inline constexpr TMessageText RES_Folder_Not_Writable{
    "RES_Folder_Not_Writable", " cannot be written to. The job has stopped: "};
// The trailing space leaves room for the folder's path.
inline constexpr TMessageText RES_Cannot_Create_Folder{"RES_Cannot_Create_Folder",
                                                       "Cannot create "};
inline constexpr TMessageText RES_Wma_Unfinished{
    "RES_Wma_Unfinished", "The WMA encoder ended before the file was complete."};
inline constexpr TMessageText RES_Disc_Removed{"RES_Disc_Removed",
                                               "The disc was removed. The extraction has stopped."};
// Four placeholders: files made, failed, skipped and the elapsed time, as in "Done: 8 file(s)
// made, 1 failed, 0 skipped - in 2:15"; a translation must keep all four.
inline constexpr TMessageText RES_Job_Summary{
    "RES_Job_Summary", "Done: %1 file(s) made, %2 failed, %3 skipped - in %4"};
// The job window's line of the steps under way: their item numbers, the items done, the count.
inline constexpr TMessageText RES_Job_Steps_Encoding{"RES_Job_Steps_Encoding",
                                                     "Encoding %1 \u00b7 %2 of %3 done"};
inline constexpr TMessageText RES_Job_Steps_Decoding{"RES_Job_Steps_Decoding",
                                                     "Decoding %1 \u00b7 %2 of %3 done"};
// Two placeholders only, done and total: "3 of 10 done" when three of ten items are finished.
inline constexpr TMessageText RES_Job_Steps_Done{"RES_Job_Steps_Done", "%1 of %2 done"};

// The main window's and the Options dialog's own messages.
inline constexpr TMessageText RES_Help_Not_Found{"RES_Help_Not_Found", " can not be found."};
inline constexpr TMessageText RES_No_Mixer{
    "RES_No_Mixer",
    "No volume control is installed. Please install pavucontrol, or alsamixer (alsa-utils)."};
inline constexpr TMessageText RES_Invalid_Integer{"RES_Invalid_Integer",
                                                  " is not a valid integer value"};

// The WAV to WAV tool's own messages.
inline constexpr TMessageText RES_Resample_Rate{
    "RES_Resample_Rate", "The sample rate must be between 1000 and 192000 Hz."};
inline constexpr TMessageText RES_Resample_Adpcm{"RES_Resample_Adpcm",
                                                 "DVI IMA ADPCM needs 16 bits per sample."};

// The recorder's state texts and the units of its lengths.
inline constexpr TMessageText RES_Record_Playing{"RES_Record_Playing", "Playing..."};
inline constexpr TMessageText RES_Record_Over{"RES_Record_Over", "Record over!"};
// The leading space lets a number come straight before it, as in "45 Sec".
inline constexpr TMessageText RES_Unit_Sec{"RES_Unit_Sec", " Sec"};
inline constexpr TMessageText RES_Unit_Min{"RES_Unit_Min", " Min"};
// Unlike Sec and Min it has no leading space, so any gap before it must come from the text put in
// front.
inline constexpr TMessageText RES_Unit_Hour{"RES_Unit_Hour", "Hour"};

// Follows the file, folder or page that the desktop could not open.
inline constexpr TMessageText RES_Open_Failed{
    "RES_Open_Failed",
    "No program on this computer could open it. Install a web browser (or a file manager for "
    "folders), or choose a default application in the desktop's settings."};
