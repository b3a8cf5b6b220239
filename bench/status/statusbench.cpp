// statusbench: one step of the table window's grid over 1,000,000 records,
// with and without a filter letting 10 % through, each timed from the key
// to the end of the repaint of the grid and the status bar (whose record
// panel the step rewrites), and a locate for comparison. The filtered and
// unfiltered steps run side by side in one run, so the two compare like for
// like; every run checks the record panel's text.
//
//   statusbench [--records=N] [benchmark flags]
//
// Table: ID I (primary key), NAME S20, GRP I (ID mod 10); the filter is
// "GRP = 3". The main form is 900 by 600 pixels, offscreen, with the table
// window maximized in it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTableView>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "component/sorvandel.h"
#include "desktop/childwin.h"
#include "desktop/mainform.h"
#include "platform/dbctrls/dbgrid.h"
#include "platform/gui/dialogs_double.h"
#include "platform/registry/registry.h"
#include "support/bigtable.h"

namespace {

using sv::desktop::TMainForm;
using sv::desktop::TMDIChild;

int gRecords = 1000000;
std::string gDir;
std::string gPath;

void MakeTable() {
    const svbench::BigTable t = svbench::MakeBigTable(
        "statusbench", "million.svi",
        {{"ID", sv::db::ftInteger}, {"NAME", sv::db::ftString, 20}, {"GRP", sv::db::ftInteger}}, gRecords,
        [](int32_t i, svbench::RowImage& row) {
            row.PutInt(0, i);
            row.PutText(1, "Name " + std::to_string(i));
            row.PutInt(2, i % 10);
        });
    gDir = t.Dir;
    gPath = t.Path;
}

// The main form with the table open in a maximized window; the settings
// store lives in the benchmark's folder, so nothing of the user's is read.
struct Desktop {
    sv::gui::ScopedDialogs dialogs{std::make_shared<sv::gui::ScriptedDialogs>()};
    std::unique_ptr<TMainForm> main;
    TMDIChild* window = nullptr;

    explicit Desktop(bool filtered) {
        sv::reg::SetStorePath(sv::reg::Root::CurrentUser, gDir + "/user.reg");
        main = std::make_unique<TMainForm>();
        main->resize(900, 600);
        main->show();
        QApplication::processEvents();
        main->OpenTable(gPath);
        QApplication::processEvents();
        window = main->ActiveTable();
        window->SubWindow()->showMaximized();
        if (filtered) {
            window->Sorvdl().SetFilterText("GRP = 3");
            window->Sorvdl().SetFiltered(true);
        }
        window->DBGrid1()->View()->setFocus();
        QApplication::processEvents();
    }
    ~Desktop() {
        main.reset();
        QApplication::processEvents();
    }
    // To the record with this ID (one that passes the filter).
    void GoTo(int id) {
        window->Sorvdl().Locate("ID", sv::db::TVariant(id), {});
        QApplication::processEvents();
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(window->DBGrid1()->View(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(window->DBGrid1()->View(), &release);
    }
    void Paint() {
        window->DBGrid1()->View()->viewport()->repaint();
        main->statusBar()->repaint();
    }
};

template <typename Setup, typename Step>
void Timed(benchmark::State& state, Desktop& d, Setup setup, Step step, const QString& expected) {
    for (auto _ : state) {
        setup();
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        step();
        d.Paint();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!expected.isEmpty() && d.main->StatusText(0) != expected)
            state.SkipWithError(("status reads " + d.main->StatusText(0).toStdString()).c_str());
    }
}

// The middle record passes "GRP = 3": it is number 50,000 of the 100,000
// passing ones, 500,000 of them all.
int MiddleId() { return gRecords / 2 - 7; }

QString Expect(bool filtered, int unfilteredNo, int filteredNo) {
    const int count = filtered ? gRecords / 10 : gRecords;
    return QString("Rec %1 of %2").arg(filtered ? filteredNo : unfilteredNo).arg(count);
}

void BM_LineDown(benchmark::State& state, bool filtered) {
    Desktop d(filtered);
    const int id = MiddleId();
    Timed(state, d, [&] { d.GoTo(id); }, [&] { d.Key(Qt::Key_Down); },
          Expect(filtered, id + 1, (id - 3) / 10 + 2));
}

void BM_LineUp(benchmark::State& state, bool filtered) {
    Desktop d(filtered);
    const int id = MiddleId();
    Timed(state, d, [&] { d.GoTo(id); }, [&] { d.Key(Qt::Key_Up); }, Expect(filtered, id - 1, (id - 3) / 10));
}

void BM_PageDown(benchmark::State& state, bool filtered) {
    Desktop d(filtered);
    const int id = MiddleId();
    Timed(state, d, [&] { d.GoTo(id); }, [&] { d.Key(Qt::Key_PageDown); }, {});
}

void BM_ToLast(benchmark::State& state, bool filtered) {
    Desktop d(filtered);
    Timed(state, d, [&] { d.GoTo(MiddleId()); }, [&] { d.Key(Qt::Key_End, Qt::ControlModifier); },
          Expect(filtered, gRecords, gRecords / 10));
}

// A jump: the filtered number is counted once, from the record to the
// nearer end of the table.
void BM_Locate(benchmark::State& state, bool filtered) {
    Desktop d(filtered);
    const int id = MiddleId();
    Timed(state, d, [&] { d.GoTo(3); }, [&] { d.GoTo(id); }, Expect(filtered, id, (id - 3) / 10 + 1));
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = std::atoi(argv[i] + 10);
    }
    QApplication app(argc, argv);
    MakeTable();
    struct Entry {
        const char* name;
        void (*fn)(benchmark::State&, bool);
    };
    const Entry entries[] = {{"line down in the middle", BM_LineDown},
                             {"line up in the middle", BM_LineUp},
                             {"page down in the middle", BM_PageDown},
                             {"Ctrl+End from the middle", BM_ToLast},
                             {"locate a record in the middle", BM_Locate}};
    for (const Entry& e : entries) {
        for (bool filtered : {false, true}) {
            const std::string name = std::string("table window/") + e.name + (filtered ? "/filter 10 %" : "/no filter");
            benchmark::RegisterBenchmark(name.c_str(), e.fn, filtered)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gDir);
    return 0;
}
