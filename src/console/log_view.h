// SPDX-License-Identifier: MIT
#pragma once

// The traffic log as the operator reads it while traffic flows: plain text that follows new
// lines only while it is scrolled to the end (scrolled up, it stays put and counts what
// arrived), a bound on the lines it holds in memory (older lines wait in a file on disk, so the
// session stays whole), a find bar, and a recording of every line to a file.

#include <QFile>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextCursor;

namespace velmaro {

class SpillFile;

class LogView : public QWidget
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    QPlainTextEdit *edit() const { return edit_; }

    // Bytes of the log as 8-bit text; CR LF, a lone CR and a lone LF each end a line. Appends
    // are gathered and shown once per event-loop turn, so heavy traffic does not redraw the log
    // for every line; every line still appears, in order.
    void append(std::string_view bytes);
    // Shows what waits now.
    void flush();
    // The log as shown, after what still waits; the document's own characters (a no-break
    // space stays one), lines ended by LF.
    QString text();
    void clear();
    // Replaces the log with a file's text, shown whole: the bound counts only the lines that
    // come after it.
    void load(std::string_view bytes);

    // The whole session as 8-bit text with lines ended by LF, piece by piece: the lines on disk,
    // then those shown. Stops and returns false when write does.
    bool writeSession(const std::function<bool(std::string_view)> &write);

    // At most this many lines are shown (0: no bound); older lines go to a file on disk, and a
    // first line says how many are there. Where that file cannot be written, older lines are
    // dropped and counted instead.
    void setMaxLines(int lines);
    std::int64_t linesOnDisk() const { return spilled_; }
    std::int64_t droppedLines() const { return dropped_; }
    // The folder for that file: the user's cache folder unless set.
    void setSpillFolder(const QString &folder) { spillFolder_ = folder; }
    // Whether new lines scroll into view (the view is at the end), and how many lines came
    // while it was not.
    bool following() const;
    std::int64_t unreadLines() const { return unread_; }
    void scrollToEnd();

    void showFindBar();
    // Selects the next (or previous) match of the find box's text, wrapping around; false when
    // there is none.
    bool findNext(bool backward = false);

    // Writes every line from now on to the file as it is shown (CR LF line ends). Returns an
    // error text, empty on success.
    QString startRecording(const QString &path);
    void stopRecording();
    bool recording() const { return record_.isOpen(); }

signals:
    // Recording ended because the file could not be written.
    void recordingFailed(const QString &path, const QString &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::int64_t shownLines() const;
    void putAway(std::string_view lines, std::int64_t count);
    void removeOldest(std::int64_t count);
    void showHeader();
    // Moves the oldest lines to disk until the view and the incoming lines (of which there are
    // `lines`) fit in `keep`; drops from `incoming` what would go at once.
    void trimTo(std::int64_t keep, std::string &incoming, std::int64_t lines);
    QString selectionText(const QTextCursor &selection);
    bool writeShown(const std::function<bool(std::string_view)> &write);
    bool writeOlder(const std::function<bool(std::string_view)> &write);
    void showUnread();
    void highlightVisibleMatches();
    void dropStaleMatch();
    void record(const std::string &lines);

    QPlainTextEdit *edit_ = nullptr;
    QPushButton *indicator_ = nullptr;
    QWidget *findBar_ = nullptr;
    QLineEdit *findText_ = nullptr;
    QCheckBox *matchCase_ = nullptr;
    QLabel *findResult_ = nullptr;

    std::string pending_;
    bool flushQueued_ = false;
    bool lastEndedWithCr_ = false;
    int maxLines_ = 0;
    std::int64_t allowance_ = 0; // lines of a loaded file, shown beyond the bound
    bool loading_ = false;
    std::unique_ptr<SpillFile> spill_; // older lines, as LF-ended 8-bit text
    QString spillFolder_;
    QString spillError_;
    std::int64_t spilled_ = 0;
    std::int64_t dropped_ = 0; // lines lost because the spill file could not take them
    bool header_ = false; // the first block says what is on disk or dropped
    std::int64_t unread_ = 0;
    QFile record_;
};

// Buffers of 256 KiB or more (the log's text as it grows and is compacted) come straight from the
// system and go back to it when freed. Left to itself, the C library raises that threshold once
// such a buffer is freed and keeps later ones in its heap, whose pages stay with the process: a
// long session would hold a third more memory than its log needs. Called once at start.
void KeepLargeBuffersOutOfTheHeap();

// Lines ended by LF as a file keeps them: ended by CR LF.
std::string WithCrLf(std::string_view lines);

// "1,234": a count as the log's messages show it.
QString CountText(std::int64_t n);

} // namespace velmaro
