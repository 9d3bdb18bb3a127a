/*
 * Turns a message into text for the current language and enumerates every declared message. The
 * language name is compared ignoring case, so any spelling of English returns the built-in text.
 * Other names are resolved by LanguageFilePath and read again from the ResourceString section on
 * every call. A new message must be added to AllMessageTexts as well as declared in the header.
 */
#include "core/Messages.h"

#include "core/Global.h"
#include "core/IniFile.h"
#include "core/Paths.h"

#include <array>

QString GetMessageText(const QString& key, const QString& english) {
    const QString& lan = AppOptions.Options.Lan;
    if (lan.compare(QStringLiteral("English"), Qt::CaseInsensitive) == 0)
        return english;
    return TIniFile(LanguageFilePath(lan))
        .ReadString(QStringLiteral("ResourceString"), key, QString());
}

QString GetMessageText(const TMessageText& message) {
    // Keys are decoded as Latin-1 and English texts as UTF-8. English texts can hold non-ASCII
    // characters, such as the middle dot of the job step lines, and the literal stores those as
    // multi-byte sequences.
    return GetMessageText(QString::fromLatin1(message.Key), QString::fromUtf8(message.English));
}

std::span<const TMessageText* const> AllMessageTexts() {
    // The array size must equal the number of entries. With fewer initialisers the tail is filled
    // with null pointers; with more, the code fails to compile.
    static constexpr std::array<const TMessageText*, 77> all = {
        &RES_Ask_RemoveTag,
        &RES_Check_CDRom,
        &RES_Check_FileName,
        &RES_Check_Mp3Options,
        &RES_Check_Output,
        &RES_Clear_History,
        &RES_Close_CD_Error,
        &RES_Config_Error,
        &RES_CreateFileError,
        &RES_CreateProcess_Error,
        &RES_CreateWavFileError,
        &RES_Create_Directory,
        &RES_DataTrack_Error,
        &RES_Decoding,
        &RES_Delete_Fail,
        &RES_Directory_Not_Exist,
        &RES_Discard_Modify,
        &RES_Encoding,
        &RES_Extracting,
        &RES_File_Cannot_Create,
        &RES_File_Exist,
        &RES_File_Not_Saved,
        &RES_Get_CDHandle,
        &RES_Have_Modify,
        &RES_ID3Edit_Caption,
        &RES_Initing,
        &RES_MCI_Init_Fail,
        &RES_MP3_TO_WAV,
        &RES_ModifyCDParmsError,
        &RES_NoNameStr,
        &RES_NoWmaEncoder,
        &RES_Normalize_Error,
        &RES_NotFound_CDRom,
        &RES_NotRead_Cd,
        &RES_Operate_Fail,
        &RES_Play,
        &RES_ReadCDAudioError,
        &RES_ReadTocError,
        &RES_RealOne_Window_Exist,
        &RES_RecordingStr,
        &RES_RemoveTag_Error,
        &RES_Rip_Time_Error,
        &RES_SaveTag_Error,
        &RES_Save_Error,
        &RES_Save_Fail,
        &RES_Select_0,
        &RES_Select_Directory,
        &RES_Select_Track,
        &RES_TitleStr,
        &RES_WAV_RESAMPLE,
        &RES_WAV_TO_MP3,
        &RES_WAV_TO_OGG,
        &RES_WAV_TO_WMA,
        &RES_Wav_File,
        &RES_WriteWavFile_Error,
        &RES_Same_File,
        &RES_Not_Wav_Source,
        &RES_Not_Mp3_Source,
        &RES_Folder_Not_Writable,
        &RES_Cannot_Create_Folder,
        &RES_Wma_Unfinished,
        &RES_Disc_Removed,
        &RES_Job_Summary,
        &RES_Job_Steps_Encoding,
        &RES_Job_Steps_Decoding,
        &RES_Job_Steps_Done,
        &RES_Help_Not_Found,
        &RES_No_Mixer,
        &RES_Invalid_Integer,
        &RES_Resample_Rate,
        &RES_Resample_Adpcm,
        &RES_Record_Playing,
        &RES_Record_Over,
        &RES_Unit_Sec,
        &RES_Unit_Min,
        &RES_Unit_Hour,
        &RES_Open_Failed,
    };
    // The span views a function-local static, so it stays valid for the life of the program and
    // copying it copies no messages.
    return all;
}
