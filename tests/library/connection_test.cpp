// Connection numbering and handle checks. Each test runs in a freshly started
// process, where the library has just been loaded.
#include <dlfcn.h>

#include <fstream>

#include "engine/errors.h"
#include "library/library_support.h"

using namespace svlib;

namespace {

const std::string kBadHandle = "Invalid user handle for Sorvandel access";

TEST(LibraryConnections, FirstHandleIsOneAndBadHandlesAreRefused) {
    InFreshProcess([] {
        EXPECT_EQ(Stats(), "10/-1 nil :");
        const TUserHandle h = DLL_Connect(77);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(DLL_CheckOpen(h), 0);
        // Handle 0, a handle equal to the number of connections, and one
        // whose low 16 bits are 0 name no connection.
        for (TUserHandle bad : {0, 2, 0x10000}) EXPECT_EQ(Failure([&] { DLL_CheckOpen(bad); }), kBadHandle) << bad;
        // Only the low 16 bits are read: 65537 is connection 1.
        EXPECT_EQ(Failure([&] { DLL_CheckOpen(65537); }), "");

        EXPECT_EQ(DLL_Disconnect(h), 0);
        for (auto call : std::vector<std::function<void()>>{[&] { DLL_CheckOpen(h); },
                                                             [&] { DLL_Disconnect(h); },
                                                             [&] { DLL_CloseTable(h); },
                                                             [&] { DLL_OpenTable(h, Area("x.svi").data(), 34); }})
            EXPECT_EQ(Failure(call), kBadHandle);
        EXPECT_EQ(DLL_Connect(78), 2);   // never reused
        EXPECT_EQ(Stats(), "30/-1 nil :1/-1 nil :2/78 nil :");
    });
}

// The failure crosses the library boundary as its own class too.
TEST(LibraryConnections, HandleErrorsAreCaughtByTheirClass) {
    InFreshProcess([] {
        bool caught = false;
        try {
            DLL_FieldCount(5);
        } catch (const sv::engine::EUserAccessError& e) {
            caught = e.Message() == kBadHandle;
        }
        EXPECT_TRUE(caught);
    });
}

TEST(LibraryConnections, StatsNameTheTableOfEachConnection) {
    InFreshProcess([] {
        const TUserHandle h = DLL_Connect(1234);
        // The name is kept even when the open fails.
        EXPECT_LT(DLL_OpenTable(h, Area("T").data(), 34), 0);
        EXPECT_EQ(Stats(), "20/-1 nil :1/1234 T :");
    });
}

// 65,535 connections use every handle whose low 16 bits are not 0; the next
// would alias connection 0 and then the live ones, so it is refused.
TEST(LibraryConnections, RefusesTheConnectionWhoseHandleWouldAlias) {
    InFreshProcess([] {
        TUserHandle last = 0;
        for (int i = 1; i <= 65535; ++i) last = DLL_Connect(i);
        EXPECT_EQ(last, 65535);
        const std::string refused = Failure([] { DLL_Connect(65536); });
        EXPECT_NE(refused.find("Too many Sorvandel connections"), std::string::npos) << refused;
        EXPECT_EQ(Failure([] { DLL_CheckOpen(65535); }), "");
        EXPECT_EQ(Failure([] { DLL_CheckOpen(65536); }), kBadHandle);
    });
}

// A table left open when the process ends (the library unloads) is closed
// and written back, exactly as a disconnect would leave it.
TEST(LibraryConnections, TablesLeftOpenAreClosedAtUnload) {
    SharedTempDir dir;
    const std::string tidy = dir / "tidy.svi", left = dir / "left.svi";
    auto fill = [](const std::string& path, bool disconnect) {
        const TUserHandle h = DLL_Connect(1);
        CreatePeople(h, path);
        ASSERT_EQ(DLL_OpenTable(h, Area(path).data(), 34), 0);
        for (int i = 1; i <= 4; ++i) AddPerson(h, i, "p");
        DLL_First(h);
        DLL_DeleteRecord(h);
        if (disconnect) DLL_Disconnect(h);
    };
    InFreshProcess([&] { fill(tidy, true); });
    InFreshProcess([&] { fill(left, false); });
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_FALSE(bytes(tidy).empty());
    for (const char* ext : {".svd", ".sa1", ".sa2", ".sb1", ".sb2"})
        EXPECT_EQ(bytes(dir / (std::string("left") + ext)), bytes(dir / (std::string("tidy") + ext))) << ext;
}

// ELF has no ordinals: every name of the ordinal table must be exported by
// the shared library itself, and nothing of the engine's internals.
TEST(LibraryExports, EveryNameOfTheOrdinalTableIsExported) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&DLL_Connect), &info), 0);
    void* lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << info.dli_fname;
    int count = 0;
#define SV_CHECK_EXPORT(ordinal, name)                                                                  \
    EXPECT_EQ(dlsym(lib, #name), reinterpret_cast<void*>(&name)) << "ordinal " << ordinal << " " #name; \
    ++count;
    SV_EXPORT_TABLE(SV_CHECK_EXPORT)
#undef SV_CHECK_EXPORT
    EXPECT_EQ(count, 61);
    EXPECT_EQ(dlsym(lib, "_ZN2sv6engine16SetEngineMessageESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
    dlclose(lib);
}

}  // namespace
