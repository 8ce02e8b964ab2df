// The plain message box, the standard error box and a question with buttons of its own, all
// captioned with the application's title.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class TMessageKind { Message, Error, Question };

// The message, an OK button.
void ShowMessage(const std::string& Gbk);
// An error icon and the message with the full stop rule applied.
void ShowErrorBox(const std::string& Gbk);

// The message and the given buttons (GBK captions), left to right; returns the index of the one
// pressed. The last button is the one that does nothing: Enter, Escape and the close box pick it.
int ShowQuestion(const std::string& Gbk, const std::vector<std::string>& Buttons);

// The platform's rule: a full stop is appended when the last byte's code is above '.'.
std::string withFullStop(const std::string& Gbk);

// While set, boxes go to the sink (as shown, GBK) instead of opening modally, questions
// included. A question is answered by Answerer with a button's index; without one, with the
// last button.
using TMessageSink = std::function<void(TMessageKind Kind, const std::string& Gbk)>;
using TQuestionAnswerer =
    std::function<int(const std::string& Gbk, const std::vector<std::string>& Buttons)>;
void setMessageSinkForTesting(TMessageSink Sink, TQuestionAnswerer Answerer = nullptr);
