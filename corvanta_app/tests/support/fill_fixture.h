#pragma once
// The record page's "Fill from document" over the record shop, whose
// invoice (with its "date", today by default) also has a text "vendor", an
// image "picture" and a file "scan" (in that order). Readings answer what
// the test says, through the run loop as a real reading does, or are held
// until the test lets them go. FillScreens<PictureTest> does the same for
// pictures in both themes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_app/fill.h"
#include "support/reading_fixture.h"
#include "support/record_fixture.h"

namespace corvanta::testing {

// recordShopOps with the invoice's vendor, picture and scan.
std::vector<OpCall> fillShopOps();

template <typename Base>
class FillScreens : public RecordScreens<Base> {
 protected:
  void openFillShop() {
    buildApp(this->folder(), fillShopOps());
    this->openThroughStart(this->folder());
    ASSERT_NE(this->host().shell(), nullptr);
  }
  // Every reading answers this (with the note), later, through the loop.
  void answerWith(base::Json answer, std::optional<std::string> note = std::nullopt) {
    this->readDocument = [this, answer, note](const ExtractRequest&, const std::string& path,
                                              std::function<void(DocumentRead)> done) {
      readPaths.push_back(path);
      this->_loop.post([answer, note, done = std::move(done)] {
        done(DocumentAnswer{answer, note});
      });
      return std::function<void()>([] {});
    };
  }
  // Readings wait in `held` until the test answers them.
  void holdReadings() {
    this->readDocument = [this](const ExtractRequest&, const std::string& path,
                                std::function<void(DocumentRead)> done) {
      readPaths.push_back(path);
      held.push_back(std::move(done));
      return std::function<void()>([this] { ++stops; });
    };
  }
  // Chooses the document through the page's button and lets the reading
  // answer.
  void fillWith(const std::string& path) {
    this->_platform.queue(path);
    this->click("record-fill");
    this->_loop.runUntilIdle();
    this->settle();
  }

  std::vector<std::string> readPaths;
  std::vector<std::function<void(DocumentRead)>> held;
  int stops = 0;
};

}  // namespace corvanta::testing
