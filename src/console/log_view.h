// SPDX-License-Identifier: MIT
#pragma once

// The traffic log as the operator reads it while traffic flows: plain text that follows new
// lines only while it is scrolled to the end (scrolled up, it stays put and counts what
// arrived), a bound on the lines it keeps, a find bar, and a recording of every line to a file.

#include <QFile>
#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velmaro {

class LogView : public QWidget
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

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

    // At most this many lines are kept (0: no bound); the oldest go, and a first line says how
    // many went.
    void setMaxLines(int lines);
    std::int64_t droppedLines() const { return dropped_; }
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
    void trim();
    void showUnread();
    void placeIndicator();
    void highlightVisibleMatches();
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
    std::int64_t dropped_ = 0;
    std::int64_t cutBeforeShowing_ = 0; // lines of one append beyond the bound, never shown
    bool dropLine_ = false; // the first block counts the dropped lines
    std::int64_t unread_ = 0;
    QFile record_;
};

// Lines ended by LF as a file keeps them: ended by CR LF.
std::string WithCrLf(std::string_view lines);

// "1,234": a count as the log's messages show it.
QString CountText(std::int64_t n);

} // namespace velmaro
