/*
 * Checks the two commands above the executor: perform_plan, which shows the coming gesture and
 * then carries the plan out, and preview_plan, which only shows it. Both pass the gate, read the
 * observation stored in the session and hide the bar; a failure after that point must still put
 * the interface back. Rig supplies the session, the gate and a fake desktop, and writes interface
 * calls and pauses into the fake's own log, so steps() gives one order for all of them. The plan
 * handed to perform_plan has to match the stored one.
 */
#include "interaction/plan_commands.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/fake_desktop.hpp"

namespace kavri::interaction {
namespace {

using fakes::FakeDesktop;
using wire::Act;
using wire::Box;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Serves as the session's generation and as the id given to each command; a command whose id no
// longer equals the generation is refused as expired.
constexpr std::uint64_t ctx = 5;

// A 1000 × 800 primary display, a model image of 500 × 400 (two desktop pixels per model
// pixel), the overlay at (0, 0) and a pending click at model (100, 50).
struct Rig {
    std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
    SessionState session;
    OperationGate gate;
    PlanDesk desk;
    // Keyed by closure name: an entry makes that closure return its text as the error.
    std::map<std::string, std::string> ui_failures;
    std::vector<wire::Gesture> previews;
    std::vector<wire::LiveGesture> lives;
    // The plan handed to perform_plan. The session keeps a copy of its own, made in the
    // constructor, so a test that changes this one must also call observe() if the two are to
    // match.
    wire::Plan plan;

    Rig() {
        fake->add_display(1, 0, 0, 1000, 800, true);
        plan.kind = Act::click;
        // Top, left, bottom, right. The centre lands on desktop (200, 100), the point that move_to
        // is expected to get.
        plan.target = Box{45, 95, 55, 105};
        plan.label = "OK";
        (void)session.with([&](Session& s) {
            s.bar_open = true;
            s.generation = ctx;
            s.observation.frame = wire::Frame{{1000, 800}, {0, 0}, {1000, 800}, 0};
            s.observation.model_size = wire::PixelSize{500, 400};
            s.observation.scope = wire::Target{wire::TargetKind::display, 0};
            // Gestures are given relative to this point, so desktop (200, 100) is drawn at (190,
            // 80).
            s.observation.overlay_origin = {10, 20};
            s.observation.guidance = Guidance{plan, {}, "OK"};
        });
        desk.session = &session;
        desk.gate = &gate;
        desk.desktop = fakes::desktop_of(fake);
        desk.input = fake;
        desk.sleep = [this](std::chrono::milliseconds d) { note("sleep " + std::to_string(d.count())); };
        // Makes one interface hook for each name. It logs before it looks for a failure, so a hook
        // that fails still appears in steps().
        auto closure = [this](const char* name) {
            return [this, name](std::uint64_t) -> UiResult {
                note(std::string("ui ") + name);
                if (auto f = ui_failures.find(name); f != ui_failures.end()) return std::unexpected(f->second);
                return {};
            };
        };
        desk.ui.clear_and_hide = closure("clear_and_hide");
        desk.ui.plan_clear = closure("plan_clear");
        desk.ui.hide_bar = closure("hide_bar");
        desk.ui.acting = closure("acting");
        desk.ui.finish_act = closure("finish_act");
        desk.ui.act_done = closure("act_done");
        desk.ui.show_bar = closure("show_bar");
        // Keeps the gesture for the test, then leaves logging and failing to the shared closure.
        desk.ui.act = [this, act = closure("act")](std::uint64_t id, const wire::LiveGesture& g) {
            lives.push_back(g);
            return act(id);
        };
        desk.ui.preview_act = [this, pa = closure("preview_act")](std::uint64_t id, const wire::Gesture& g) {
            previews.push_back(g);
            return pa(id);
        };
        desk.ui.emit_acting = [this](bool on) { note(on ? "emit acting true" : "emit acting false"); };
    }
    // The fake's input steps go into the same log, so entries are added under its lock.
    void note(std::string entry) {
        std::lock_guard lock(fake->mutex);
        fake->log.push_back(std::move(entry));
    }
    // The commands' own steps: closures, pauses and input, in order.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& e : fake->log)
            if (e.starts_with("ui ") || e.starts_with("sleep ") || e.starts_with("emit ") || e == "open" ||
                e.starts_with("move_to") || e.starts_with("click") || e == "close")
                out.push_back(e);
        return out;
    }
    void observe(const std::function<void(Observation&)>& change) {
        (void)session.with([&](Session& s) { change(s.observation); });
    }
    // Reads the session's plan, not the Rig's own; false once an action has consumed it.
    bool plan_pending() {
        return *session.with([](Session& s) { return s.observation.guidance && s.observation.guidance->plan; });
    }
};

TEST(PerformPlan, ClearsHidesChecksShowsTheMoveThenActsAndFinishes) {
    Rig rig;
    // Gives the second picture something to differ by, so the reply carries no remark about an
    // unverified result.
    rig.fake->after_call("click", 1, [](FakeDesktop& d) { d.display_colours[1] = {255, 0, 0, 255}; });
    auto reply = perform_plan(rig.desk, rig.plan, wire::Target{wire::TargetKind::display, 0}, ctx);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "clicked OK");
    // Clearing, hiding and the 180 pause come twice: before the gesture is shown, and again after
    // it, so that it is off the screen when input opens. The acting state is ended only after the
    // executor's last pause.
    const std::vector<std::string> expected{
        "ui clear_and_hide", "sleep 160", "ui plan_clear", "ui hide_bar", "sleep 180", "ui act", "sleep 800",
        "ui plan_clear", "ui hide_bar", "sleep 180", "ui acting", "open", "move_to 200,100", "sleep 70",
        "click left", "close", "sleep 260", "emit acting false", "ui finish_act"};
    EXPECT_EQ(rig.steps(), expected);
    ASSERT_EQ(rig.lives.size(), 1u);
    EXPECT_EQ(rig.lives[0].kind, "click");
    EXPECT_EQ(rig.lives[0].from, (wire::Point{190, 80}));  // desktop minus the overlay's origin
    EXPECT_EQ(rig.lives[0].travel, 620u);
    EXPECT_FALSE(rig.lives[0].to);
    EXPECT_FALSE(rig.gate.busy());
    EXPECT_FALSE(rig.plan_pending());
    // The plan is consumed now.
    EXPECT_EQ(perform_plan(rig.desk, rig.plan, std::nullopt, ctx).error(),
              "That action has expired. Ask again to refresh the target.");
}

TEST(PerformPlan, AnUnchangedScreenIsReportedAsUnverifiedAndADragWaitsLonger) {
    Rig rig;
    rig.plan.kind = Act::drag;
    rig.plan.to = Box{145, 195, 155, 205};
    // Stores the altered plan as well; otherwise the command would refuse it as not matching the
    // observation.
    rig.observe([&](Observation& o) { o.guidance->plan = rig.plan; });
    auto reply = perform_plan(rig.desk, rig.plan, std::nullopt, ctx);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply,
              "dragged OK, but nothing on screen changed; input was sent, but the result is unverified. Check your "
              "attempt before continuing.");
    auto steps = rig.steps();
    // The gesture is given 1240 for a drag against 800 for the click above.
    EXPECT_NE(std::ranges::find(steps, "sleep 1240"), steps.end());
    ASSERT_EQ(rig.lives.size(), 1u);
    // Model (200, 150) is desktop (400, 300), less the overlay's origin (10, 20).
    EXPECT_EQ(rig.lives[0].to, (wire::Point{390, 280}));
}

TEST(PerformPlan, RefusalsReleaseTheGateAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> scene;
        std::string error;
        // True for failures that come after clear_and_hide has succeeded, since from then on there
        // is an interface to put back.
        bool finished;      // the finishing steps ran
        bool still_pending; // the plan was not consumed
    };
    // Refusals that need only the session and the plan come before anything is hidden. A moved
    // window, a gesture that cannot be shown and a zero model size are met later, so those cases
    // run finish_act. The plan stays pending in either group, so the user has not lost it.
    const Case cases[] = {
        {"expired context", [](Rig& r) { (void)r.session.with([](Session& s) { s.generation++; }); },
         "That screen observation has expired. Ask again before acting.", false, true},
        {"bar closed", [](Rig& r) { (void)r.session.with([](Session& s) { s.bar_open = false; }); },
         "That screen observation has expired. Ask again before acting.", false, true},
        {"another text", [](Rig& r) { r.plan.text = "x"; }, "That action does not match this observation. Ask again.",
         false, true},
        {"a NaN box never matches", [](Rig& r) {
             // Both copies hold the same NaN, but NaN is unequal to itself, so comparing the plans
             // fails.
             r.plan.target.top = nan;
             r.observe([&](Observation& o) { o.guidance->plan = r.plan; });
         }, "That action does not match this observation. Ask again.", false, true},
        {"no frame", [](Rig& r) { r.observe([](Observation& o) { o.frame.reset(); }); }, "Ask again before acting.",
         false, true},
        {"no model size", [](Rig& r) { r.observe([](Observation& o) { o.model_size.reset(); }); },
         "Ask again before acting.", false, true},
        {"a text beyond the typing bound is refused before anything is drawn", [](Rig& r) {
             r.plan.kind = Act::type;
             // The bound is in characters: 16384 + 1 = 16385, though the text takes 16386 bytes.
             r.plan.text = std::string(most_typed_chars, 'a') + "\u00e9";  // one character too many, two bytes
             r.observe([&](Observation& o) { o.guidance->plan = r.plan; });
         }, "That text is too long for Kavri to type (16385 characters; at most 16384 in one step). Type or paste it "
            "yourself.", false, true},
        {"the bar cannot be hidden", [](Rig& r) { r.ui_failures["clear_and_hide"] = "no overlay window"; },
         "no overlay window", false, true},
        {"the window moved since the observation", [](Rig& r) {
             r.fake->add_window(9, {0, 0, 600, 400}, 300);
             // One pixel of height, 401 observed against 400 now, is enough for a refusal.
             r.observe([](Observation& o) { o.window = WindowFacts{0, 0, 600, 401, 300, 9}; });
         }, "The target window moved or resized. Ask again to refresh the action.", true, true},
        {"the gesture cannot be shown", [](Rig& r) { r.ui_failures["act"] = "the overlay is gone"; },
         "the overlay is gone", true, true},
        {"a zero model size is refused before any input", [](Rig& r) {
             r.observe([](Observation& o) { o.model_size = wire::PixelSize{0, 400}; });
         }, "The target region is outside the capture. Ask again before acting.", true, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.scene(rig);
        auto reply = perform_plan(rig.desk, rig.plan, std::nullopt, ctx);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        EXPECT_FALSE(rig.gate.busy()) << c.name;
        auto steps = rig.steps();
        EXPECT_EQ(std::ranges::find(steps, "ui finish_act") != steps.end(), c.finished) << c.name;
        // None of these refusals may get as far as opening the input device.
        EXPECT_EQ(std::ranges::find(steps, "open"), steps.end()) << c.name;
        if (c.name != std::string("expired context") && c.name != std::string("bar closed"))
            EXPECT_EQ(rig.plan_pending(), c.still_pending) << c.name;
    }
}

TEST(PerformPlan, TheGateAndTheScopeAreCheckedFirst) {
    Rig rig;
    // Plays the part of a command that is still running.
    auto held = rig.gate.try_enter();
    ASSERT_TRUE(held);
    EXPECT_EQ(perform_plan(rig.desk, rig.plan, std::nullopt, ctx).error(), "Kavri is still finishing the previous request.");
    EXPECT_EQ(preview_plan(rig.desk, ctx).error(), "Kavri is still finishing the previous request.");
    // The two refused calls must not free a gate they never entered.
    EXPECT_TRUE(rig.gate.busy());
    held->leave();
    EXPECT_EQ(perform_plan(rig.desk, rig.plan, wire::Target{wire::TargetKind::window, 0}, ctx).error(),
              "The capture scope changed. Ask again before acting.");
    // Neither a busy gate nor a wrong scope lets an interface call or a pause run.
    EXPECT_TRUE(rig.steps().empty());
    // A label that differs still matches.
    rig.plan.label = "Other";
    EXPECT_TRUE(plan_matches(*session_snapshot(rig.session, ctx), rig.plan));
}

TEST(PreviewPlan, ChecksThenShowsTheGestureAndPutsTheBarBack) {
    Rig rig;
    rig.plan.kind = Act::drag;
    rig.plan.to = Box{145, 195, 155, 205};
    rig.plan.amount = 3;
    rig.observe([&](Observation& o) { o.guidance->plan = rig.plan; });
    ASSERT_TRUE(preview_plan(rig.desk, ctx));
    // The bar is put back by act_done and show_bar instead of finish_act, and the input device is
    // not opened at all.
    EXPECT_EQ(rig.steps(), (std::vector<std::string>{"ui plan_clear", "ui hide_bar", "sleep 180", "ui preview_act",
                                                     "sleep 2040", "ui act_done", "ui show_bar"}));
    ASSERT_EQ(rig.previews.size(), 1u);
    const auto& g = rig.previews[0];
    EXPECT_EQ(g.kind, Act::drag);
    EXPECT_EQ(g.from, (wire::Point{190, 80}));
    EXPECT_EQ(g.to, (wire::Point{390, 280}));
    EXPECT_EQ(g.travel, 620u);
    EXPECT_TRUE(g.preview);
    EXPECT_EQ(g.amount, 3);
    EXPECT_TRUE(rig.plan_pending());  // a preview consumes nothing
    auto aimed = gesture_for_observation(*session_snapshot(rig.session, ctx));
    ASSERT_EQ(aimed->aim_points.size(), 17u);
    // Seventeen points make sixteen equal parts of 1/16 = 0.0625, so this one is 212.5. Aim points
    // are desktop coordinates, without the overlay's origin taken off, unlike the gesture's from
    // and to.
    EXPECT_EQ(aimed->aim_points[1].x, 200 + 200 * 0.0625);
    EXPECT_EQ(aimed->aim_points[16].x, 400);
}

TEST(PreviewPlan, RefusesWhatCannotBeDrawn) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> scene;
        std::string error;
        // True only for failures after the bar was hidden; the earlier refusals leave it where it
        // was and have nothing to put back.
        bool bar_shown;
    };
    // One zero dimension is enough to refuse. When act_done fails, show_bar still runs, and the
    // caller gets the error of act_done.
    const Case cases[] = {
        {"no plan", [](Rig& r) { r.observe([](Observation& o) { o.guidance->plan.reset(); }); },
         "There is no gesture for this observation. Ask for a specific action.", false},
        {"no model size", [](Rig& r) { r.observe([](Observation& o) { o.model_size.reset(); }); },
         "Ask again to refresh the screen.", false},
        {"zero model size", [](Rig& r) { r.observe([](Observation& o) { o.model_size = wire::PixelSize{500, 0}; }); },
         "Invalid observation dimensions.", false},
        {"NaN box", [](Rig& r) { r.observe([](Observation& o) { o.guidance->plan->target.left = nan; }); },
         "The gesture coordinates are invalid.", false},
        {"the card cannot be shown", [](Rig& r) { r.ui_failures["preview_act"] = "no overlay"; }, "no overlay", true},
        {"act-done fails", [](Rig& r) { r.ui_failures["act_done"] = "gone"; }, "gone", true},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.scene(rig);
        auto reply = preview_plan(rig.desk, ctx);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        EXPECT_FALSE(rig.gate.busy()) << c.name;
        auto steps = rig.steps();
        EXPECT_EQ(std::ranges::find(steps, "ui show_bar") != steps.end(), c.bar_shown) << c.name;
    }
}

}  // namespace
}  // namespace kavri::interaction
