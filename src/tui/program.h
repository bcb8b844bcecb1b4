// The terminal loop of model, update and view. Run draws the model's view
// inline in the normal screen of the controlling terminal, hands each key
// press to Update, redraws after every update and stops when a command says
// to quit; the final view replaces the drawing (an empty view leaves nothing
// behind, and later output starts where the drawing began).
//
// A Model is a value type with:
//   Command Init();                                   // before the first message
//   std::pair<Model, Command> Update(const Msg& msg); // a key press or a new size
//   std::string View();                               // the whole text to draw
// The first message is the terminal's size (a WindowSizeMsg); another one
// follows whenever the window changes size. Run calls them one at a time on
// the calling thread and blocks until the loop ends. Only one loop runs at a
// time in a process.
#pragma once

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tui/keys.h"
#include "tui/terminal.h"

namespace tui {

enum class Command { kNone, kQuit };

// Runs the loop and returns the final model, or the error that kept the
// terminal from being driven. The terminal is restored on every path.
template <typename Model>
base::Result<Model> Run(Model model) {
  base::Result<std::unique_ptr<Terminal>> opened = Terminal::Open();
  if (!opened) return std::unexpected(opened.error());
  Terminal& terminal = **opened;

  Command command = model.Init();
  if (command != Command::kQuit) {
    std::tie(model, command) = model.Update(WindowSizeMsg{terminal.WindowSize()});
  }
  if (base::Status drawn = terminal.Draw(model.View()); !drawn)
    return std::unexpected(drawn.error());
  while (command != Command::kQuit) {
    base::Result<std::vector<Msg>> messages = terminal.ReadMessages();
    if (!messages) return std::unexpected(messages.error());
    for (const Msg& message : *messages) {
      std::tie(model, command) = model.Update(message);
      if (base::Status drawn = terminal.Draw(model.View()); !drawn)
        return std::unexpected(drawn.error());
      if (command == Command::kQuit) break;  // keys typed after the quit are dropped
    }
  }
  return model;
}

}  // namespace tui
