// Work progress notifications, their forwarding, and status texts.
#include "net/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace atualiza::net {
namespace {

// Records the work events of a component as text, with the sender's identity.
struct WorkLog {
  // Each entry reads "name kind mode value", with the mode printed as its integer; the
  // expectations below show wmRead as 0 and wmWrite as 1.
  std::vector<std::string> events;
  // Replaces all three work handlers of the component, so a later assignment to one of them (as in
  // the forwarding test) takes that event away from the log.
  void Attach(TNetComponent& c, const std::string& name) {
    c.OnWorkBegin = [this, name](TComponent*, TWorkMode m, std::int64_t max) {
      events.push_back(name + " begin " + std::to_string(m) + " " + std::to_string(max));
    };
    c.OnWork = [this, name](TComponent*, TWorkMode m, std::int64_t count) {
      events.push_back(name + " work " + std::to_string(m) + " " + std::to_string(count));
    };
    c.OnWorkEnd = [this, name](TComponent*, TWorkMode m) {
      events.push_back(name + " end " + std::to_string(m));
    };
  }
};

// Only the outermost StartWork/FinishWork pair of a mode raises begin and end, and the inner
// maximum of 500 is ignored. Counts add up across levels: 10 is reported, then 10 + 5 = 15.
TEST(WorkTest, NestedUnitsRaiseOneBeginAndOneEnd) {
  TNetComponent c;
  WorkLog log;
  log.Attach(c, "c");
  c.StartWork(wmRead, 100);
  c.AddWork(wmRead, 10);
  c.StartWork(wmRead, 500);
  c.AddWork(wmRead, 5);
  c.FinishWork(wmRead);
  c.FinishWork(wmRead);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"c begin 0 100", "c work 0 10", "c work 0 15", "c end 0"}));
  EXPECT_EQ(c.WorkCountMax(wmRead), 100);
}

// An AddWork before any StartWork raises nothing. A StartWork without a maximum reports 0. A write
// unit opened and closed inside a read unit leaves the read unit's level and events alone.
TEST(WorkTest, WorkOutsideAUnitIsIgnoredAndModesAreIndependent) {
  TNetComponent c;
  WorkLog log;
  log.Attach(c, "c");
  c.AddWork(wmRead, 7);
  c.StartWork(wmRead);
  c.StartWork(wmWrite, 3);
  c.FinishWork(wmWrite);
  c.AddWork(wmRead, 2);
  c.FinishWork(wmRead);
  EXPECT_EQ(log.events, (std::vector<std::string>{"c begin 0 0", "c begin 1 3", "c end 1",
                                                  "c work 0 2", "c end 0"}));
}

// Events travel to the end of the chain, handler -> connection -> client. Only the client raises
// them, and it names itself as the sender.
TEST(WorkTest, ForwardingChainReportsThroughItsLastMember) {
  TNetComponent handler;
  TNetComponent connection;
  TNetComponent client;
  handler.SetWorkForwardTo(&connection);
  connection.SetWorkForwardTo(&client);
  WorkLog log;
  log.Attach(handler, "handler");
  log.Attach(connection, "connection");
  log.Attach(client, "client");
  TComponent* sender = nullptr;
  // Replaces the client's logged OnWork, which is why the log lacks a "client work" entry while
  // the count still reaches 4.
  client.OnWork = [&](TComponent* s, TWorkMode, std::int64_t) { sender = s; };
  handler.StartWork(wmRead);
  handler.AddWork(wmRead, 4);
  handler.FinishWork(wmRead);
  EXPECT_EQ(log.events, (std::vector<std::string>{"client begin 0 0", "client end 0"}));
  EXPECT_EQ(sender, &client);
  // Counting happens only at the last member: the handler's level is back to 0, and the middle
  // member counts nothing.
  EXPECT_EQ(handler.WorkLevel(wmRead), 0);
  EXPECT_EQ(connection.WorkCount(wmRead), 0);
  EXPECT_EQ(client.WorkCount(wmRead), 4);
}

// Destroying the target clears the forward pointer, so work is then reported by the handler
// itself: one begin and one end make 2 events.
TEST(WorkTest, ForwardTargetDestroyedIsForgotten) {
  TNetComponent handler;
  {
    TNetComponent target;
    handler.SetWorkForwardTo(&target);
  }
  EXPECT_EQ(handler.WorkForwardTo(), nullptr);
  WorkLog log;
  log.Attach(handler, "h");
  handler.StartWork(wmWrite, 1);
  handler.FinishWork(wmWrite);
  EXPECT_EQ(log.events.size(), 2u);
}

// A throwing OnWorkEnd still leaves the level at 0, so the next StartWork opens a fresh unit
// instead of nesting.
TEST(WorkTest, EndEventRaisingStillClosesTheUnit) {
  TNetComponent c;
  c.OnWorkEnd = [](TComponent*, TWorkMode) { throw std::runtime_error("handler failed"); };
  c.StartWork(wmRead);
  EXPECT_THROW(c.FinishWork(wmRead), std::runtime_error);
  EXPECT_EQ(c.WorkLevel(wmRead), 0);
}

// The argument fills the text's slot. Without one the slot stays empty, giving "Resolving hostname
// ." with a space before the dot. The ftpReady text is passed through unchanged.
TEST(StatusTest, FormatsTextsWithTheirArgument) {
  TNetComponent c;
  std::vector<std::string> texts;
  c.OnStatus = [&](TComponent*, TNetStatus, const std::string& text) { texts.push_back(text); };
  c.ReportStatus(hsDisconnecting);
  c.ReportStatus(hsResolving);
  c.ReportStatus(hsResolving, "ftp.example.com");
  c.ReportStatus(hsConnecting, "127.0.0.1");
  c.ReportStatus(ftpReady, "Transfer complete");
  EXPECT_EQ(texts, (std::vector<std::string>{"Disconnecting.", "Resolving hostname .",
                                             "Resolving hostname ftp.example.com.",
                                             "Connecting to 127.0.0.1.", "Transfer complete"}));
}

// Deleting the owner frees the child it was given at construction. FreeNotification makes the
// watcher receive opRemove for exactly that child.
TEST(ComponentTest, OwnerFreesItsComponentsAndNoticesReachWatchers) {
  struct Watcher : TComponent {
    std::vector<TComponent*> removed;
    void Notification(TComponent* c, TOperation op) override {
      if (op == TOperation::opRemove) removed.push_back(c);
    }
  } watcher;
  auto* owner = new TComponent();
  auto* child = new TComponent(owner);
  watcher.FreeNotification(child);
  delete owner;
  EXPECT_EQ(watcher.removed, (std::vector<TComponent*>{child}));
}

// Counts IdleStep calls, so the test can see which turns ran a step.
class TestIdleHook : public TNetIdleHookBase {
 public:
  int steps = 0;
  void IdleStep() override { ++steps; }
};

// Before any hook exists, a turn does nothing. Once one exists, a turn with both flags false runs
// no step, and a turn with either flag true runs one. SetActive(false) stops all steps.
TEST(IdleHookTest, OnlyOneExistsAndTurnsFollowItsRules) {
  EXPECT_FALSE(IdleHookInUse());
  GiveIdleHookTurn(true, true);  // nothing to run
  TestIdleHook hook;
  // A second hook is refused while the first is alive.
  EXPECT_THROW(TestIdleHook(), std::exception);
  EXPECT_TRUE(IdleHookInUse());
  GiveIdleHookTurn(false, false);
  EXPECT_EQ(hook.steps, 0);
  GiveIdleHookTurn(true, false);
  GiveIdleHookTurn(false, true);
  EXPECT_EQ(hook.steps, 2);
  hook.SetActive(false);
  GiveIdleHookTurn(true, true);
  EXPECT_EQ(hook.steps, 2);
}

}  // namespace
}  // namespace atualiza::net
