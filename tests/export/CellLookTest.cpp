// The look of a plain grid's cells as the pages give it: the default font
// is the one a run without a display had (Sans Serif, 9 points), and no
// picture codec is needed for it.
#include "ExportGrid.h"
#include "PictureCodec.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportRTF.h"

#include "ExportTestData.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using exporttest::TMemDataSet;

TEST(CellLook, PlainGridWritesTheDefaultFontWithoutACodec)
{
    const TPictureCodec* saved = PictureCodec();
    SetPictureCodec(nullptr);
    QTemporaryDir dir;
    TMemDataSet ds({{"Name", ftString, 10}}, {{"a"}});
    TDataSetExportGrid grid(&ds);
    TKVExport2HTML h;
    h.SetGrid(&grid);
    h.BuildDefaultMappings();
    h.SaveToFile(dir.filePath("p.htm"));
    TKVExport2RTF r;
    r.SetGrid(&grid);
    r.BuildDefaultMappings();
    r.SaveToFile(dir.filePath("p.rtf"));
    SetPictureCodec(saved);

    const QByteArray html = testenv::ReadFile(dir.filePath("p.htm"));
    EXPECT_TRUE(html.contains(
        "<TD WIDTH=74 ALIGN=\"LEFT\" BGCOLOR=#FFFFFF><FONT STYLE=\"font-family: Sans Serif; font-size: 9pt; "
        "color: #000000\">a</FONT></TD>"))
        << html.toStdString();
    const QByteArray rtf = testenv::ReadFile(dir.filePath("p.rtf"));
    EXPECT_TRUE(rtf.contains("{\\fonttbl\\f0\\fnil Sans Serif;}")) << rtf.toStdString();
    EXPECT_TRUE(rtf.contains("\\ql\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 a\\cell}")) << rtf.toStdString();
}
