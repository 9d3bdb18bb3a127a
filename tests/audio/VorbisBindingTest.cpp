// The run-time binding of the Ogg and Vorbis libraries. This executable links none of them
// (trackmere_audio opens them with dlopen), so a name that does not exist really leaves its
// library unloaded.

#include "SignalTestSupport.h"

#include "audio/ACS_Vorbis.h"
#include "audio/VorbisBinding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

bool VorbisMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libvorbis") != std::string::npos;
}

// Taken before main: nothing but our own binding can have mapped the libraries by then.
const bool kMappedAtStart = VorbisMapped();

class VorbisBindingTest : public ::testing::Test {
protected:
    void TearDown() override { LoadVorbisLibraries(); }
};

TEST_F(VorbisBindingTest, TheTestProgramDoesNotLinkTheLibraries) {
    EXPECT_FALSE(kMappedAtStart);
}

struct TMissingCase {
    std::string Name;
    std::function<void(TVorbisLibraryNames&)> Change;
    std::string Message;
};

TEST_F(VorbisBindingTest, EachMissingLibraryHasItsMessageFromBothConstructors) {
    const TMissingCase cases[] = {
        {"ogg", [](auto& n) { n.Ogg = "libogg-missing.so.0"; },
         "libogg.so.0 library could not be loaded."},
        {"vorbis", [](auto& n) { n.Vorbis = "libvorbis-missing.so.0"; },
         "libvorbis.so.0 library could not be loaded."},
        {"vorbisfile", [](auto& n) { n.VorbisFile = "libvorbisfile-missing.so.3"; },
         "libvorbisfile.so.3 library could not be loaded."},
        {"vorbisenc", [](auto& n) { n.VorbisEnc = "libvorbisenc-missing.so.2"; },
         "libvorbisenc.so.2 library could not be loaded."},
        // The first missing one in the order ogg, vorbis, vorbisfile, vorbisenc is named.
        {"vorbisfile and vorbisenc",
         [](auto& n) {
             n.VorbisEnc = "libvorbisenc-missing.so.2";
             n.VorbisFile = "libvorbisfile-missing.so.3";
         },
         "libvorbisfile.so.3 library could not be loaded."},
        // A library that loads but lacks the entry points counts as missing.
        {"vorbis without its functions", [](auto& n) { n.Vorbis = "libogg.so.0"; },
         "libvorbis.so.0 library could not be loaded."},
    };
    for (const auto& c : cases) {
        TVorbisLibraryNames names;
        c.Change(names);
        LoadVorbisLibraries(names);
        EXPECT_EQ(ErrorOf([] { TVorbisOut out; }), c.Message) << c.Name;
        EXPECT_EQ(ErrorOf([] { TVorbisIn in; }), c.Message) << c.Name;
    }
}

TEST_F(VorbisBindingTest, WithAllFourLoadedBothComponentsAreCreated) {
    LoadVorbisLibraries({});
    EXPECT_EQ(ErrorOf([] { TVorbisOut out; }), "");
    EXPECT_EQ(ErrorOf([] { TVorbisIn in; }), "");
    EXPECT_TRUE(VorbisMapped());
}

} // namespace
