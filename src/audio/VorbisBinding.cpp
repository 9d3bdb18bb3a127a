/*
 * Binds the Ogg and Vorbis entry points at run time and keeps them in one static TBinding.
 * Loaded() runs LoadLocked with the default names on first use, guarded by a mutex and a
 * double-checked atomic flag. LoadVorbisLibraries reloads with injected names. LoadLocked releases
 * the four handles, then opens each library with dlopen and fills its table through the Resolve*
 * helpers. A library that lacks any name keeps an all-null table and Loaded false. The accessors
 * hand out those tables, and CheckVorbisLibraries turns the first unloaded library into an
 * EACSException.
 */
#include "audio/VorbisBinding.h"

#include "audio/ACS_Types.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// One library: its handle (closed at exit or on a new load) and whether every entry point
// that the components call was found.
struct TLibrary {
    void* Handle = nullptr;
    bool Loaded = false;

    void Release() {
        if (Handle)
            dlclose(Handle);
        Handle = nullptr;
        Loaded = false;
    }
    ~TLibrary() { Release(); }
};

// Casts the dlsym result to the entry's own pointer type; a missing symbol leaves the entry null
// and yields false.
template <typename F> bool Resolve(void* handle, F& entry, const char* name) {
    entry = reinterpret_cast<F>(dlsym(handle, name));
    return entry != nullptr;
}

// The lookup comes before `&& ok`, so every name is still looked up after one fails; ok ends false
// if any lookup failed.
#define RESOLVE(api, name) ok = Resolve(handle, api.name, #name) && ok

bool ResolveOgg(void* handle, TOggApi& a) {
    bool ok = true;
    RESOLVE(a, ogg_stream_init);
    RESOLVE(a, ogg_stream_packetin);
    RESOLVE(a, ogg_stream_pageout);
    RESOLVE(a, ogg_stream_flush);
    RESOLVE(a, ogg_stream_clear);
    RESOLVE(a, ogg_page_eos);
    return ok;
}

bool ResolveVorbis(void* handle, TVorbisApi& a) {
    bool ok = true;
    RESOLVE(a, vorbis_info_init);
    RESOLVE(a, vorbis_info_clear);
    RESOLVE(a, vorbis_comment_init);
    RESOLVE(a, vorbis_comment_add_tag);
    RESOLVE(a, vorbis_comment_clear);
    RESOLVE(a, vorbis_analysis_init);
    RESOLVE(a, vorbis_block_init);
    RESOLVE(a, vorbis_block_clear);
    RESOLVE(a, vorbis_dsp_clear);
    RESOLVE(a, vorbis_analysis_headerout);
    RESOLVE(a, vorbis_analysis_buffer);
    RESOLVE(a, vorbis_analysis_wrote);
    RESOLVE(a, vorbis_analysis_blockout);
    RESOLVE(a, vorbis_analysis);
    RESOLVE(a, vorbis_bitrate_addblock);
    RESOLVE(a, vorbis_bitrate_flushpacket);
    return ok;
}

bool ResolveVorbisEnc(void* handle, TVorbisEncApi& a) {
    bool ok = true;
    RESOLVE(a, vorbis_encode_init);
    RESOLVE(a, vorbis_encode_init_vbr);
    return ok;
}

bool ResolveVorbisFile(void* handle, TVorbisFileApi& a) {
    bool ok = true;
    RESOLVE(a, ov_open_callbacks);
    RESOLVE(a, ov_clear);
    RESOLVE(a, ov_comment);
    RESOLVE(a, ov_info);
    RESOLVE(a, ov_pcm_total);
    RESOLVE(a, ov_read);
    RESOLVE(a, ov_seekable);
    RESOLVE(a, ov_pcm_seek);
    return ok;
}

#undef RESOLVE

// Initialised is read without the lock in Loaded, so it is atomic and is set only after all four
// tables are filled.
struct TBinding {
    std::mutex Mutex;
    std::atomic<bool> Initialised{false};
    // Declared in load order, so they are released in the reverse order at exit.
    TLibrary Ogg, Vorbis, VorbisFile, VorbisEnc;
    TOggApi OggEntries;
    TVorbisApi VorbisEntries;
    TVorbisEncApi VorbisEncEntries;
    TVorbisFileApi VorbisFileEntries;
};

TBinding& Binding() {
    static TBinding binding;
    return binding;
}

template <typename Api, typename R>
void Load(TLibrary& library, Api& api, const std::string& name, R resolve) {
    // The first reset drops entries of an earlier library. The second drops a partial set when a
    // name is missing, so a table is either complete or all null.
    api = Api{};
    // RTLD_NOW: a library whose own dependencies are missing fails here, not at a later call.
    library.Handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    // When dlopen fails, resolve is not called and the table stays empty.
    library.Loaded = library.Handle && resolve(library.Handle, api);
    if (!library.Loaded)
        api = Api{};
}

void LoadLocked(TBinding& b, const TVorbisLibraryNames& names) {
    // Released in the reverse of the load order below, the same order the member declarations give
    // at exit.
    b.VorbisEnc.Release();
    b.VorbisFile.Release();
    b.Vorbis.Release();
    b.Ogg.Release();
    Load(b.Ogg, b.OggEntries, names.Ogg, ResolveOgg);
    Load(b.Vorbis, b.VorbisEntries, names.Vorbis, ResolveVorbis);
    Load(b.VorbisFile, b.VorbisFileEntries, names.VorbisFile, ResolveVorbisFile);
    Load(b.VorbisEnc, b.VorbisEncEntries, names.VorbisEnc, ResolveVorbisEnc);
    b.Initialised = true;
}

TBinding& Loaded() {
    TBinding& b = Binding();
    // The second check under the lock keeps two threads that arrive at the first use together from
    // loading twice.
    if (!b.Initialised.load()) {
        std::lock_guard lock(b.Mutex);
        if (!b.Initialised.load())
            LoadLocked(b, TVorbisLibraryNames{});
    }
    return b;
}

} // namespace

// Reloads even when a load already happened; the lock keeps it from overlapping a lazy first load
// in Loaded.
void LoadVorbisLibraries(const TVorbisLibraryNames& names) {
    TBinding& b = Binding();
    std::lock_guard lock(b.Mutex);
    LoadLocked(b, names);
}

const TOggApi& OggApi() {
    return Loaded().OggEntries;
}

const TVorbisApi& VorbisApi() {
    return Loaded().VorbisEntries;
}

const TVorbisEncApi& VorbisEncApi() {
    return Loaded().VorbisEncEntries;
}

const TVorbisFileApi& VorbisFileApi() {
    return Loaded().VorbisFileEntries;
}

void CheckVorbisLibraries() {
    TBinding& b = Loaded();
    // The messages name the files the program looks for, whatever names a test injected.
    const TVorbisLibraryNames files;
    // The fixed order makes the exception name the first missing library in the order ogg, vorbis,
    // vorbisfile, vorbisenc.
    const std::pair<const TLibrary*, const std::string*> order[] = {
        {&b.Ogg, &files.Ogg},
        {&b.Vorbis, &files.Vorbis},
        {&b.VorbisFile, &files.VorbisFile},
        {&b.VorbisEnc, &files.VorbisEnc},
    };
    for (const auto& [library, file] : order) {
        if (!library->Loaded)
            throw EACSException(*file + " library could not be loaded.");
    }
}
