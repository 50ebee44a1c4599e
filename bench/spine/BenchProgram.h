#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <optional>

#include "Application.h"
#include "BenchData.h"
#include "Modules.h"
#include "TDM.h"
#include "TfrmMain.h"

// The main window and the data module over a generated test of `questions` questions in a
// temporary working folder, created in the program's order: what the handler benchmarks press.
struct BenchProgram {
    QTemporaryDir dir;
    std::optional<TApplication> app;

    explicit BenchProgram(int questions) {
        MakeBenchDatabase(dir.path(), questions);
        QDir::setCurrent(dir.path());
        Modules::Reset();
        app.emplace();
        app->CreateForm(frmMain);
        app->CreateForm(DM);
    }
};
