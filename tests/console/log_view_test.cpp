// SPDX-License-Identifier: MIT
// The log as the operator reads it while traffic flows, on Qt's offscreen platform.
#include "console/log_view.h"
#include "console/main_controls.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace velmaro;
using namespace velmaro::main_controls;

namespace {

std::string Lines(int from, int to, const char *word = "line")
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += std::string(word) + " " + std::to_string(i) + "\r\n";
    return text;
}

class LogViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(500, 200);
        view.show();
        view.activateWindow();
        waitUntil([&] { return view.isActiveWindow(); }, 2000);
    }

    void add(const std::string &text)
    {
        view.append(text);
        view.flush();
    }
    QScrollBar *bar() { return view.edit()->verticalScrollBar(); }
    QString topLine() { return view.edit()->cursorForPosition(QPoint(0, 0)).block().text(); }
    template<class T = QWidget> T *find(const char *name)
    {
        T *w = view.findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    LogView view;
};

} // namespace

TEST_F(LogViewTest, FollowsNewLinesOnlyAtTheEndAndCountsThemWhenScrolledUp)
{
    auto *indicator = find<QPushButton>(kNewLinesButton);
    add(Lines(0, 200));
    EXPECT_TRUE(view.following());
    EXPECT_GT(bar()->maximum(), 0);
    add(Lines(200, 210));
    EXPECT_EQ(bar()->value(), bar()->maximum()); // followed
    EXPECT_FALSE(indicator->isVisible());

    bar()->setValue(50);
    const QString top = topLine();
    ASSERT_TRUE(top.startsWith("line ")) << top.toStdString();
    add(Lines(210, 1444));
    EXPECT_EQ(bar()->value(), 50);
    EXPECT_EQ(topLine(), top); // stays put
    EXPECT_FALSE(view.following());
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->text(), "1,234 new lines - End to follow");
    add(Lines(1444, 1445));
    EXPECT_EQ(indicator->text(), "1,235 new lines - End to follow");

    // End brings the end back and the log follows again.
    view.edit()->setFocus();
    QTest::keyClick(view.edit(), Qt::Key_End);
    EXPECT_TRUE(view.following());
    EXPECT_FALSE(indicator->isVisible());
    add(Lines(1445, 1500));
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // So does the indicator, clicked; and scrolling down to the end by hand.
    bar()->setValue(0);
    add(Lines(1500, 1501));
    ASSERT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->text(), "1 new line - End to follow");
    QTest::mouseClick(indicator, Qt::LeftButton);
    EXPECT_TRUE(view.following());
    bar()->setValue(0);
    add(Lines(1501, 1502));
    bar()->setValue(bar()->maximum());
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(view.unreadLines(), 0);
}

TEST_F(LogViewTest, KeepsAtMostTheBoundAndSaysHowManyWent)
{
    view.setMaxLines(100);
    add(Lines(0, 250));
    QStringList lines = view.text().split('\n');
    ASSERT_EQ(lines.size(), 102); // the drop line, 100 lines, the empty end
    EXPECT_EQ(lines[0], "[150 earlier lines dropped: the log keeps the last 100 lines]");
    EXPECT_EQ(lines[1], "line 150");
    EXPECT_EQ(lines[100], "line 249");
    EXPECT_EQ(view.droppedLines(), 150);

    // Scrolled up, the line at the top stays there while older ones go.
    bar()->setValue(30);
    const QString top = topLine();
    add(Lines(250, 260));
    EXPECT_EQ(topLine(), top);
    EXPECT_EQ(view.text().split('\n')[0],
        "[160 earlier lines dropped: the log keeps the last 100 lines]");

    // One burst far beyond the bound: only the last lines are shown, every line is counted.
    add(Lines(260, 100260));
    lines = view.text().split('\n');
    ASSERT_EQ(lines.size(), 102);
    EXPECT_EQ(lines[0], "[100,160 earlier lines dropped: the log keeps the last 100 lines]");
    EXPECT_EQ(lines[1], "line 100160");
    EXPECT_EQ(lines[100], "line 100259");

    // Clear starts over; 0 lifts the bound.
    view.clear();
    view.setMaxLines(0);
    add(Lines(0, 300));
    EXPECT_EQ(view.text().split('\n').size(), 301);
    EXPECT_EQ(view.droppedLines(), 0);
}

TEST_F(LogViewTest, FindsForwardBackwardWithCaseAndMarksTheMatchesInView)
{
    add(Lines(0, 3) + "ERROR one\r\n" + Lines(3, 6) + "error two\r\n" + Lines(6, 9));
    view.showFindBar();
    auto *text = find<QLineEdit>(kFindBox);
    ASSERT_TRUE(find(kFindBar)->isVisible());
    EXPECT_TRUE(text->hasFocus());
    QTest::keyClicks(text, "error");
    EXPECT_EQ(view.edit()->extraSelections().size(), 2); // both in view, case ignored

    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(view.edit()->textCursor().selectedText(), "ERROR");
    EXPECT_EQ(view.edit()->textCursor().block().text(), "ERROR one");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(view.edit()->textCursor().block().text(), "error two");
    QTest::keyClick(text, Qt::Key_Return); // wraps around
    EXPECT_EQ(view.edit()->textCursor().block().text(), "ERROR one");
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier); // backward, wrapping
    EXPECT_EQ(view.edit()->textCursor().block().text(), "error two");

    find<QCheckBox>(kMatchCaseCheck)->setChecked(true);
    EXPECT_EQ(view.edit()->extraSelections().size(), 1);
    text->setText("Error");
    EXPECT_FALSE(view.findNext());
    EXPECT_EQ(find<QLabel>(kFindResultLabel)->text(), "Not found");
    EXPECT_TRUE(view.edit()->extraSelections().isEmpty());

    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(find(kFindBar)->isVisible());
}

TEST_F(LogViewTest, RecordsEveryLineBeyondTheBoundAndStopsWithAReasonWhenWritingFails)
{
    TempDir temp("record");
    const std::string path = (temp.path() / "capture.txt").string();
    view.setMaxLines(10);
    add(Lines(0, 5)); // before the recording: not in the file
    ASSERT_EQ(view.startRecording(QString::fromStdString(path)), "");
    EXPECT_TRUE(view.recording());
    add(Lines(5, 100));
    add("byte A0\xa0 and a lone CR\r"); // the file has what the log shows, line ends as CR LF
    add("\nnext\n");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, Lines(5, 100) + "byte A0\xa0 and a lone CR\r\nnext\r\n");
    view.stopRecording();
    add(Lines(100, 101));
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()),
        bytes);

    EXPECT_NE(
        view.startRecording(QString::fromStdString((temp.path() / "no/such/folder").string())), "");
    EXPECT_FALSE(view.recording());

    // A full disk: the recording ends and says so; the log goes on.
    QSignalSpy failed(&view, &LogView::recordingFailed);
    ASSERT_EQ(view.startRecording("/dev/full"), "");
    add(Lines(101, 102));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), "/dev/full");
    EXPECT_FALSE(view.recording());
    EXPECT_TRUE(view.text().endsWith("line 101\n"));
}
