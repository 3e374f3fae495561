// The screens' face of the library, compiled on its own: this file includes
// nothing but that face before the checks below, so a header of it that
// brought in the SQLite wrapper would make the wrapper's types complete here.

#include "corvanta_core/services/app_services.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace corvanta {
namespace {

template <typename T>
concept Complete = requires {
  sizeof(T);
};

static_assert(!Complete<base::Database>, "a screen header exposes the SQLite connection");
static_assert(!Complete<base::Statement>, "a screen header exposes SQLite statements");

template <typename Service>
constexpr bool kServedByEngine =
    std::is_base_of_v<Service, CorvantaApp>&& std::is_convertible_v<CorvantaApp&, Service&>;

TEST(ServiceFaceTest, TheEngineServesEveryScreenServiceWithoutTheDatabase) {
  EXPECT_TRUE(kServedByEngine<ModelView>);
  EXPECT_TRUE(kServedByEngine<ModelBatches>);
  EXPECT_TRUE(kServedByEngine<ConsentAsks>);
  EXPECT_TRUE(kServedByEngine<ChangeHistory>);
  EXPECT_TRUE(kServedByEngine<AgentTurns>);
  EXPECT_TRUE(kServedByEngine<RecordEvents>);
}

}  // namespace
}  // namespace corvanta
