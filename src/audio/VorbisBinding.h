#pragma once

// The Ogg and Vorbis libraries, bound at run time with dlopen: the program links none of them,
// so it starts (and everything but Vorbis works) on a system without them. Each library is
// loaded once, at first use or when LoadVorbisLibraries is called at start, and released at
// exit. Every entry point the components call is looked up by name; a library that loads but
// lacks one of them counts as not loaded, so no component ever calls through a null pointer.

#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS // the header's stdio callbacks would be unused statics
#endif
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <string>

struct TVorbisLibraryNames {
    std::string Ogg = "libogg.so.0";
    std::string Vorbis = "libvorbis.so.0";
    std::string VorbisFile = "libvorbisfile.so.3";
    std::string VorbisEnc = "libvorbisenc.so.2";
};

#define TRACKMERE_ENTRY(name) decltype(&::name) name = nullptr

struct TOggApi {
    TRACKMERE_ENTRY(ogg_stream_init);
    TRACKMERE_ENTRY(ogg_stream_packetin);
    TRACKMERE_ENTRY(ogg_stream_pageout);
    TRACKMERE_ENTRY(ogg_stream_flush);
    TRACKMERE_ENTRY(ogg_stream_clear);
    TRACKMERE_ENTRY(ogg_page_eos);
};

struct TVorbisApi {
    TRACKMERE_ENTRY(vorbis_info_init);
    TRACKMERE_ENTRY(vorbis_info_clear);
    TRACKMERE_ENTRY(vorbis_comment_init);
    TRACKMERE_ENTRY(vorbis_comment_add_tag);
    TRACKMERE_ENTRY(vorbis_comment_clear);
    TRACKMERE_ENTRY(vorbis_analysis_init);
    TRACKMERE_ENTRY(vorbis_block_init);
    TRACKMERE_ENTRY(vorbis_block_clear);
    TRACKMERE_ENTRY(vorbis_dsp_clear);
    TRACKMERE_ENTRY(vorbis_analysis_headerout);
    TRACKMERE_ENTRY(vorbis_analysis_buffer);
    TRACKMERE_ENTRY(vorbis_analysis_wrote);
    TRACKMERE_ENTRY(vorbis_analysis_blockout);
    TRACKMERE_ENTRY(vorbis_analysis);
    TRACKMERE_ENTRY(vorbis_bitrate_addblock);
    TRACKMERE_ENTRY(vorbis_bitrate_flushpacket);
};

struct TVorbisEncApi {
    TRACKMERE_ENTRY(vorbis_encode_init);
    TRACKMERE_ENTRY(vorbis_encode_init_vbr);
};

struct TVorbisFileApi {
    TRACKMERE_ENTRY(ov_open_callbacks);
    TRACKMERE_ENTRY(ov_clear);
    TRACKMERE_ENTRY(ov_comment);
    TRACKMERE_ENTRY(ov_info);
    TRACKMERE_ENTRY(ov_pcm_total);
    TRACKMERE_ENTRY(ov_read);
    TRACKMERE_ENTRY(ov_seekable);
    TRACKMERE_ENTRY(ov_pcm_seek);
};

#undef TRACKMERE_ENTRY

// Loads the four libraries by these names, releasing any loaded before. Call it at start,
// before any Vorbis component exists (tests inject names here); without a call the first
// component loads the default names.
void LoadVorbisLibraries(const TVorbisLibraryNames& names = {});

// The bound entry points (loading the defaults first if nothing is loaded yet).
const TOggApi& OggApi();
const TVorbisApi& VorbisApi();
const TVorbisEncApi& VorbisEncApi();
const TVorbisFileApi& VorbisFileApi();

// Raises EACSException "<file> library could not be loaded." for the first of the four
// libraries (in the order ogg, vorbis, vorbisfile, vorbisenc) that is not loaded.
void CheckVorbisLibraries();
