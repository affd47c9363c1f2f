// The open dialog with a check box, run modally and driven from inside its
// own event loop; files come from a temporary folder.
#include "kvDialog.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Runs `dialog.Execute()`, calling `drive` once the dialog shows; `drive`
// ends the dialog.
bool RunDriven(TKVOpenDialog& dialog, const std::function<void()>& drive)
{
    bool driven = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (driven || !dialog.isVisible()) return;
        driven = true;
        drive();
    });
    timer.start();
    const bool result = dialog.Execute();
    EXPECT_TRUE(driven);
    return result;
}

// Types `name` into the dialog's file-name field and confirms.
void ChooseFile(TKVOpenDialog& dialog, const QString& name)
{
    // The folder is read in the background: wait until its files are listed.
    auto* view = dialog.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    (void)QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 1; });
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
}

class KVOpenDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"paths.dbf", "other.mdb"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        dialog.SetInitialDir(dir.path());
    }

    QTemporaryDir dir;
    TKVOpenDialog dialog;
};

}  // namespace

TEST(KVDialogTemplate, ExactBytes)
{
    const unsigned char expected[82] = {
        0x44, 0x04, 0x00, 0x54,  // style
        0, 0, 0, 0,              // extended style
        1, 0,                    // items
        0, 0, 0, 0,              // x, y
        204, 0, 100, 0,          // width, height
        0, 0, 0, 0, 0, 0,        // menu, class, title
        8, 0,                    // point size
        'M', 0, 'S', 0, ' ', 0, 'S', 0, 'a', 0, 'n', 0, 's', 0, ' ', 0, 'S', 0, 'e', 0, 'r', 0, 'i', 0, 'f', 0,
        0, 0,                    // face terminator
        0, 0,                    // alignment
        0x00, 0x00, 0x02, 0x40,  // item style
        0, 0, 0, 0,              // item extended style
        0, 0, 0, 0,              // item x, y
        204, 0, 76, 0,           // item width, height
        0x5F, 0x04,              // id 1119
        0xFF, 0xFF, 0x82, 0x00,  // static
        0, 0, 0, 0,              // text, creation data
    };
    EXPECT_EQ(KVDialogTemplate(), QByteArray(reinterpret_cast<const char*>(expected), 82));
}

TEST_F(KVOpenDialogTest, CheckBoxShownUnderTheStandardControlsAndReportedAfterOk)
{
    int params = 0;
    dialog.OnGetCheckParams = [&](TKVOpenDialog* sender, QCheckBox* box) {
        EXPECT_EQ(sender, &dialog);
        ++params;
        box->setText("Connect via ADO");
        box->setChecked(true);
    };
    std::optional<bool> checked;
    dialog.OnGetChecked = [&](TKVOpenDialog*, bool value) { checked = value; };
    const bool ok = RunDriven(dialog, [&] {
        EXPECT_TRUE(dialog.TemplateUsed());
        EXPECT_TRUE(dialog.PanelPlaced());
        QFrame* panel = dialog.Panel();
        EXPECT_EQ(panel->parentWidget(), &dialog);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(dialog.CheckBox()->isVisible());
        EXPECT_EQ(dialog.CheckBox()->text(), "Connect via ADO");
        EXPECT_EQ(panel->height(), 24);
        // Below every standard control.
        for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The named ones are the standard controls (the size grip has no name).
            if (w == panel || !w->isVisible() || w->isWindow() || w->objectName().isEmpty()) continue;
            EXPECT_GE(panel->geometry().top(), w->geometry().bottom()) << w->objectName().toStdString();
        }
        EXPECT_FALSE(dialog.InfoLabel()->isVisible());
        QTest::mouseClick(dialog.CheckBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
        ChooseFile(dialog, "paths.dbf");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(params, 1);
    ASSERT_TRUE(checked.has_value());
    EXPECT_FALSE(*checked);
    EXPECT_EQ(QFileInfo(dialog.FileName()).fileName(), "paths.dbf");
}

TEST_F(KVOpenDialogTest, WhereThePanelGoes)
{
    struct Case {
        const char* name;
        bool withParams;
        bool hideBox;
        unsigned options;
        bool templateUsed, placed;
    } cases[] = {
        {"no OnGetCheckParams: the plain dialog", false, false, 0, false, false},
        {"the handler hides the check box", true, true, 0, true, false},
        {"old-style dialog: no template", true, false, ofOldStyleDialog, false, false},
        {"shown", true, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKVOpenDialog d;
        d.SetInitialDir(dir.path());
        d.SetOptions(c.options);
        int params = 0;
        if (c.withParams)
            d.OnGetCheckParams = [&](TKVOpenDialog*, QCheckBox* box) {
                ++params;
                box->setText("Option");
                box->setVisible(!c.hideBox);
            };
        std::optional<bool> checked;
        d.OnGetChecked = [&](TKVOpenDialog*, bool value) { checked = value; };
        const bool ok = RunDriven(d, [&] {
            EXPECT_EQ(d.TemplateUsed(), c.templateUsed);
            EXPECT_EQ(d.PanelPlaced(), c.placed);
            EXPECT_EQ(d.Panel()->isVisible(), c.placed);
            ChooseFile(d, "other.mdb");
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(params, c.withParams ? 1 : 0);
        // The state is reported after OK even when the box never showed.
        ASSERT_TRUE(checked.has_value());
        EXPECT_FALSE(*checked);
    }
}

TEST_F(KVOpenDialogTest, CancelReportsNothing)
{
    dialog.OnGetCheckParams = [](TKVOpenDialog*, QCheckBox* box) { box->setChecked(true); };
    bool reported = false;
    dialog.OnGetChecked = [&](TKVOpenDialog*, bool) { reported = true; };
    EXPECT_FALSE(RunDriven(dialog, [&] { dialog.reject(); }));
    EXPECT_FALSE(reported);
}

TEST_F(KVOpenDialogTest, SelectionChangesDescribeTheFile)
{
    QStringList seen;
    int selectionEvents = 0;
    dialog.OnGetFileInfo = [&](TKVOpenDialog*, const QString& fileName, QLabel* label) {
        seen << QFileInfo(fileName).fileName();
        label->setText("Size: " + QString::number(QFileInfo(fileName).size()));
        label->show();
    };
    dialog.OnSelectionChange = [&](TKVOpenDialog*) { ++selectionEvents; };
    QString labelText;
    RunDriven(dialog, [&] {
        // The label starts hidden and empty at every show.
        EXPECT_TRUE(dialog.InfoLabel()->text().isEmpty());
        // Make the file current in the list, as a click or an arrow key does.
        auto* view = dialog.findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        QModelIndex target;
        (void)QTest::qWaitFor([&] {
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (index.data().toString() == "other.mdb") target = index;
            }
            return target.isValid();
        });
        ASSERT_TRUE(target.isValid());
        view->setCurrentIndex(target);
        labelText = dialog.InfoLabel()->text();
        dialog.reject();
    });
    EXPECT_TRUE(seen.contains("other.mdb"));
    EXPECT_EQ(selectionEvents, seen.size());
    EXPECT_EQ(labelText, "Size: 1");
}

TEST_F(KVOpenDialogTest, FiltersAndMultipleFiles)
{
    dialog.SetFilter("dBase tables|*.dbf|Access|*.mdb;*.accdb|All files|*.*");
    dialog.SetFilterIndex(2);
    dialog.SetOptions(ofAllowMultiSelect);
    QFile third(dir.filePath("third.mdb"));
    ASSERT_TRUE(third.open(QIODevice::WriteOnly));
    third.close();
    const bool ok = RunDriven(dialog, [&] {
        EXPECT_EQ(dialog.nameFilters(),
                  QStringList({"dBase tables (*.dbf)", "Access (*.mdb *.accdb)", "All files (*.*)"}));
        EXPECT_EQ(dialog.selectedNameFilter(), "Access (*.mdb *.accdb)");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        ChooseFile(dialog, "\"third.mdb\" \"other.mdb\"");
    });
    EXPECT_TRUE(ok);
    QStringList names;
    for (const QString& f : dialog.Files()) names << QFileInfo(f).fileName();
    names.sort();
    EXPECT_EQ(names, QStringList({"other.mdb", "third.mdb"}));
}
