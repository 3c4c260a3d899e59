/*
 * Carries out one planned mouse, scroll or typing action and judges from two pictures whether it
 * had an effect. run_action calls perform_action, which maps the plan's boxes to the screen,
 * captures the target, confirms that frame and context still hold, clears the plan, sends the
 * input and lets verify take the second picture. The flag `input_sent` divides the errors: earlier
 * ones pass unchanged, later ones gain a warning about retrying. Once all input has gone through,
 * a doubtful check is still a successful return, with the doubt written into its sentence.
 */
#include "interaction/executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "capture/text.hpp"

namespace kavri::interaction {
namespace {

using namespace std::chrono_literals;
using capture::Act;
using capture::Point;
using capture::ScreenRect;
using platform::MouseButton;

// In screen units, not image pixels. crop_target_region and overlay_off both widen by it, so the
// area asked to be free of drawings matches the area compared.
constexpr double crop_margin_px = 6;
// The share of compared pixels that must be exceeded: exactly 0.015 still counts as no change.
constexpr double changed_threshold = 0.015;
constexpr int drag_steps = 30;
// The most notches one scroll sends, either way. A notch moves three lines; 120 notches of
// three 12-pixel lines cover the height of the tallest screens (4320 pixels), and the check
// after the action looks at one screen only. An amount from the service beyond that (up to
// 2^31 - 1) would hold the input and the operation gate for days.
constexpr std::int32_t most_scroll_notches = 120;
// Characters typed between two looks at whether to go on (Escape, the focus, the bar): a few
// milliseconds of the input system's time.
constexpr std::size_t typed_run_chars = 256;

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

void pause(const ActionDesk& desk, std::chrono::milliseconds duration) {
    if (desk.sleep) desk.sleep(duration);
    else std::this_thread::sleep_for(duration);
}

// The smallest box holding both: x 10 to 30 and x 50 to 60 give left 10 and width 50. The right
// edges are compared, not the widths, since the boxes start at different places.
ScreenRect union_of(const ScreenRect& a, const ScreenRect& b) {
    // fmin and fmax take the other operand when one is NaN.
    const double left = std::fmin(a.x, b.x), top = std::fmin(a.y, b.y);
    const double right = std::fmax(a.x + a.w, b.x + b.w), bottom = std::fmax(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

std::int32_t scroll_notches(const capture::Plan& plan) {
    return std::clamp(plan.amount, -most_scroll_notches, most_scroll_notches);
}

// Must report what was really sent, so a scroll of 500 reads "scrolled 120". A label of nothing
// but white space counts as none, and the sentence falls back to rounded coordinates.
std::string result_sentence(const capture::Plan& plan, Point aim, Point destination) {
    const std::string label = capture::trim_unicode(plan.label);
    switch (plan.kind) {
    case Act::click:
    case Act::double_click:
    case Act::right_click:
        return label.empty() ? fmt::format("clicked {:.0f},{:.0f}", aim.x, aim.y) : fmt::format("clicked {}", label);
    case Act::drag:
        return label.empty() ? fmt::format("dragged to {:.0f},{:.0f}", destination.x, destination.y)
                             : fmt::format("dragged {}", label);
    case Act::scroll:
        return fmt::format("scrolled {}", scroll_notches(plan));  // what was sent
    case Act::type:
        return fmt::format("typed {} characters", capture::char_count(plan.text));
    }
    return {};
}

// Puts the failed step in front of the platform's error, as in "could not click: ...", so that the
// user learns how far the action got.
std::expected<void, std::string> step(platform::Result<void> result, std::string_view what) {
    if (!result) return refuse(fmt::format("could not {}: {}", what, result.error()));
    return {};
}

// The eased 30-step path from the start to the end, as relative moves, pausing after each.
std::expected<void, std::string> drag_path(const ActionDesk& desk, platform::InputSession& session,
                                           std::int32_t sx, std::int32_t sy, std::int32_t ex, std::int32_t ey) {
    const double dx = static_cast<double>(ex) - sx, dy = static_cast<double>(ey) - sy;
    // The last rounded position, from which the next relative move is taken. Rounding errors
    // therefore do not add up, and the moves sum exactly to the end point. The pointer must
    // already be at the start.
    std::int64_t cx = sx, cy = sy;
    for (int i = 1; i <= drag_steps; ++i) {
        const double u = static_cast<double>(i) / drag_steps;
        // Speeds up to the midpoint, then slows down. Over 300 pixels, step 1 is at about 0.67,
        // step 15 at 150 and step 30 at exactly 300.
        const double e = u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u);
        // Both ends are 32-bit integers, so every point between is finite and in range.
        const std::int64_t px = *capture::round_to_i32(sx + e * dx), py = *capture::round_to_i32(sy + e * dy);
        if (px != cx || py != cy) {
            if (auto moved = step(session.move_by(static_cast<std::int32_t>(px - cx), static_cast<std::int32_t>(py - cy)),
                                  "drag");
                !moved)
                return moved;
            cx = px;
            cy = py;
        }
        // Pauses even when rounding left no move to send, so a short drag takes the same 30 times
        // 20 ms, 600 ms in all, as a long one.
        pause(desk, 20ms);
    }
    return {};
}

// Why typing must not go on now, if it must not: the user pressed Escape, dismissed or opened
// the bar (the observation expired), or one of Kavri's windows has the keyboard focus, where
// the text would land.
std::optional<std::string> reason_to_stop(const ActionDesk& desk, platform::InputSession& session,
                                          std::uint64_t context_id) {
    // An Escape state that cannot be read is no reason to stop; neither is a foreground window or
    // process id that cannot be read below. A failed context check does stop the typing.
    if (auto escape = session.escape_pressed(); escape && *escape) return "Escape was pressed";
    if (!desk.observation.check_current(context_id)) return "the bar was dismissed or opened";
    platform::Windows& windows = *desk.desktop.windows;
    if (auto focus = windows.foreground()) {
        auto pid = windows.pid(*focus);
        if (pid && *pid == windows.own_pid()) return "a Kavri window has the keyboard focus";
    }
    return std::nullopt;
}

// The text in runs of whole characters, each sent in one step once nothing asks to stop.
std::expected<void, std::string> type_watched(const ActionDesk& desk, platform::InputSession& session,
                                              std::string_view text, std::uint64_t context_id) {
    const std::size_t total = capture::char_count(text);
    std::size_t typed = 0, at = 0;
    // The check comes before each run, the first included. A text of 600 characters goes out as
    // 256, 256 and 88 with three checks; an empty text still gets one check and one empty send.
    do {
        if (auto stop = reason_to_stop(desk, session, context_id))
            return refuse(fmt::format("typing stopped after {} of {} characters: {}", typed, total, *stop));
        std::size_t end = at, chars = 0;
        // Takes a lead byte and then its UTF-8 continuation bytes (binary 10xxxxxx), so a run
        // never ends inside a well-formed character.
        while (end < text.size() && chars < typed_run_chars) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
            ++chars;
        }
        if (auto sent = step(session.type_text(text.substr(at, end - at)), "type"); !sent) return sent;
        // Counted only after a successful send, so the "after 256 of 600" in a refusal covers
        // completed runs.
        typed += chars;
        at = end;
    } while (at < text.size());
    return {};
}

// Sends the kind's input with the pointer already at the aim point. A failure after the
// left button went down releases it again, so no button is left held.
std::expected<void, std::string> send_input(const ActionDesk& desk, platform::InputSession& session,
                                            const ActionInputs& inputs, std::int32_t ax, std::int32_t ay,
                                            std::int32_t bx, std::int32_t by) {
    const capture::Plan& plan = inputs.plan;
    switch (plan.kind) {
    case Act::click:
        return step(session.click(MouseButton::left), "click");
    case Act::double_click:
        if (auto first = step(session.click(MouseButton::left), "click"); !first) return first;
        // The second click has to follow within the system's double-click time, or the two count
        // as separate clicks.
        pause(desk, 80ms);
        return step(session.click(MouseButton::left), "click");
    case Act::right_click:
        return step(session.click(MouseButton::right), "click");
    case Act::drag: {
        // A press that reports failure is followed by a release too, in case the button did go
        // down. The release's own result is dropped so that the first error is the one reported.
        if (auto pressed = step(session.press(MouseButton::left), "press"); !pressed) {
            (void)session.release(MouseButton::left);
            return pressed;
        }
        pause(desk, 140ms);
        if (auto moved = drag_path(desk, session, ax, ay, bx, by); !moved) {
            (void)session.release(MouseButton::left);
            return moved;
        }
        pause(desk, 140ms);
        return step(session.release(MouseButton::left), "release");
    }
    case Act::scroll:
        return step(session.scroll(scroll_notches(plan)), "scroll");
    case Act::type:
        // The click gives the field the focus. The pause comes before type_watched, whose first
        // check reads which window is in the foreground.
        if (auto clicked = step(session.click(MouseButton::left), "click"); !clicked) return clicked;
        pause(desk, 90ms);
        return type_watched(desk, session, plan.text, inputs.context_id);
    }
    return {};
}

// Whether the program's own drawing (a gesture just cleared, the "acting" pill) is off the
// screen where the pictures are compared; a drawing there would read as a change.
bool overlay_off(const ActionDesk& desk, const ScreenRect& checked) {
    // Without a hook there is nothing to ask, and the screen counts as free of drawings.
    if (!desk.overlay_off) return true;
    const double m = crop_margin_px;
    return desk.overlay_off(ScreenRect{checked.x - m, checked.y - m, checked.w + 2 * m, checked.h + 2 * m});
}

ActOutcome verify(const ActionDesk& desk, const ActionInputs& inputs, const capture::Capture& before,
                  const platform::RgbaImage& before_crop, const ScreenRect& checked, bool before_clean,
                  std::string sentence) {
    // Asked just before the capture, in the same order as in perform_action, so that the answer
    // describes the picture about to be taken.
    const bool after_clean = overlay_off(desk, checked);
    auto after = capture::capture_target(desk.desktop, inputs.scope, desk.capture_wait);
    if (!after || !capture::same_frame(after->frame, before.frame))
        return {fmt::format("{}; the screen changed or could not be recaptured, so the result is unverified", sentence),
                0, false};
    auto after_crop = crop_target_region(after->image, checked, after->frame);
    // A drawing in either picture spoils the comparison: its appearing or vanishing would pass for
    // an effect of the action.
    if (!after_crop || !before_clean || !after_clean)
        return {fmt::format("{}; the result could not be checked", sentence), 0, false};
    // Crops of different size count as fully changed. Returning here also keeps changed_fraction
    // within bounds, since it walks both images by the size of the first.
    if (after_crop->width != before_crop.width || after_crop->height != before_crop.height)
        return {std::move(sentence), 1, true};
    const double fraction = changed_fraction(before_crop, *after_crop);
    if (fraction > changed_threshold) return {std::move(sentence), fraction, true};
    return {fmt::format("{}, but nothing on screen changed", sentence), fraction, false};
}

}  // namespace

std::expected<void, std::string> typable(const capture::Plan& plan) {
    if (plan.kind != Act::type) return {};
    const std::size_t count = capture::char_count(plan.text);
    // A text of exactly `most_typed_chars` is still allowed.
    if (count <= most_typed_chars) return {};
    return refuse(fmt::format("That text is too long for Kavri to type ({} characters; at most {} in one step). "
                              "Type or paste it yourself.",
                              count, most_typed_chars));
}

std::optional<platform::RgbaImage> crop_target_region(const platform::RgbaImage& image, const ScreenRect& rect,
                                                      const capture::Frame& frame) {
    const double sw = frame.screen_size[0], sh = frame.screen_size[1];
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes,
    // before the divisions below.
    if (!(sw > 0) || !(sh > 0)) return std::nullopt;
    for (double v : {rect.x, rect.y, rect.w, rect.h, frame.screen_origin[0], frame.screen_origin[1], sw, sh})
        if (!std::isfinite(v)) return std::nullopt;
    const double W = image.width, H = image.height;
    // Image pixels per screen unit, which differ from 1 when the capture was scaled. With a scale
    // of 2 and origin 0, a box at x 100 of width 50 becomes (100 - 6) * 2 = 188 to (150 + 6) * 2 =
    // 312.
    const double ax = W / sw, ay = H / sh;
    const double ox = frame.screen_origin[0], oy = frame.screen_origin[1];
    // Clamps before converting, because a double outside the range of uint32_t has no defined
    // conversion. The edges round outward, so partly covered pixels are kept.
    auto limit = [](double v, double hi) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, hi)); };
    const std::uint32_t left = limit(std::floor((rect.x - ox - crop_margin_px) * ax), W);
    const std::uint32_t top = limit(std::floor((rect.y - oy - crop_margin_px) * ay), H);
    const std::uint32_t right = limit(std::ceil((rect.x + rect.w - ox + crop_margin_px) * ax), W);
    const std::uint32_t bottom = limit(std::ceil((rect.y + rect.h - oy + crop_margin_px) * ay), H);
    // Must precede the unsigned subtraction, which would wrap round. A width below -12 can cause
    // this, as the margins then no longer make up for it.
    if (right < left || bottom < top) return std::nullopt;
    const std::uint32_t width = right - left, height = bottom - top;
    // A box wholly outside the image has both edges clamped to the same side and ends here with
    // width or height 0.
    if (width < 2 || height < 2) return std::nullopt;
    platform::RgbaImage crop{width, height, platform::PixelBytes(static_cast<std::size_t>(width) * height * 4, 0)};
    for (std::uint32_t row = 0; row < height; ++row) {
        // Source rows are a full image width apart, while the crop's rows are packed. The size_t
        // casts keep the products out of 32-bit arithmetic.
        const std::uint8_t* source = image.pixels.data() + ((static_cast<std::size_t>(top) + row) * image.width + left) * 4;
        std::copy(source, source + static_cast<std::size_t>(width) * 4,
                  crop.pixels.data() + static_cast<std::size_t>(row) * width * 4);
    }
    return crop;
}

// Both images must have the same dimensions, as only those of `before` are used. Every second
// pixel is compared: a 200 by 100 crop gives 10000 samples, and verify needs 151 changed ones to
// report a change.
double changed_fraction(const platform::RgbaImage& before, const platform::RgbaImage& after) {
    const std::size_t count = static_cast<std::size_t>(before.width) * before.height;
    std::size_t compared = 0, changed = 0;
    for (std::size_t i = 0; i < count; i += 2) {
        const std::uint8_t* a = before.pixels.data() + i * 4;
        const std::uint8_t* b = after.pixels.data() + i * 4;
        const int delta = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
        ++compared;
        // The sum of the red, green and blue differences, without alpha: 6 on each channel makes
        // 18 and is ignored, 7 on one of them makes 19 and counts.
        if (delta >= 19) ++changed;
    }
    return compared == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(compared);
}

std::expected<ActOutcome, std::string> perform_action(const ActionDesk& desk, const ActionInputs& inputs,
                                                      bool& input_sent) {
    const capture::Plan& plan = inputs.plan;
    if (auto allowed = typable(plan); !allowed) return refuse(allowed.error());
    const ScreenRect target = capture::box_to_desktop(plan.target, inputs.frame, inputs.model_size);
    const Point aim = capture::centre(target);
    Point destination{0, 0};
    // With a destination the compared area spans both boxes, because a drag may alter the screen
    // at either end.
    ScreenRect checked = target;
    if (plan.to) {
        const ScreenRect to = capture::box_to_desktop(*plan.to, inputs.frame, inputs.model_size);
        destination = capture::centre(to);
        checked = union_of(target, to);
    }

    const bool before_clean = overlay_off(desk, checked);
    auto before = capture::capture_target(desk.desktop, inputs.scope, desk.capture_wait);
    if (!before) return refuse(before.error());
    // The aim was computed from the frame of the answer. If the window has moved since, the same
    // coordinates would hit something else.
    if (!capture::same_frame(before->frame, inputs.frame))
        return refuse("The screen or window moved. Ask again before acting.");
    auto before_crop = crop_target_region(before->image, checked, before->frame);
    if (!before_crop) return refuse("The target region is outside the capture. Ask again before acting.");

    // Checked after the capture, which can take time, so that an interaction that ended meanwhile
    // gets no input.
    if (auto current = desk.observation.check_current(inputs.context_id); !current) return refuse(current.error());
    if (auto cleared = desk.observation.clear_plan(inputs.context_id); !cleared) return refuse(cleared.error());
    // Set before the first input rather than after it, so a failure part-way through can never
    // pass for one that left the screen untouched.
    input_sent = true;

    // Coordinates that are not finite are refused here, never converted to integers.
    const auto ax = capture::round_to_i32(aim.x), ay = capture::round_to_i32(aim.y);
    if (!ax || !ay) return refuse("the action has invalid screen coordinates");
    // The zeros are placeholders for plans without a destination; send_input reads these two for a
    // drag only, and a drag without `to` is refused below.
    std::optional<std::int32_t> bx = 0, by = 0;
    if (plan.to) {
        bx = capture::round_to_i32(destination.x);
        by = capture::round_to_i32(destination.y);
        if (!bx || !by) return refuse("the action has invalid screen coordinates");
    } else if (plan.kind == Act::drag) {
        return refuse("a drag needs somewhere to go");
    }

    {
        auto session = desk.input->open();
        if (!session) return refuse(fmt::format("could not reach the input system: {}", session.error()));
        if (auto moved = step((*session)->move_to(*ax, *ay), "move the pointer"); !moved) return refuse(moved.error());
        pause(desk, 70ms);
        if (auto sent = send_input(desk, **session, inputs, *ax, *ay, *bx, *by); !sent) return refuse(sent.error());
    }  // closing the session here, before the verification

    std::string sentence = result_sentence(plan, aim, destination);
    // Gives the screen time to react before the second capture; a change drawn after that capture
    // goes unseen.
    pause(desk, 260ms);
    return verify(desk, inputs, *before, *before_crop, checked, before_clean, std::move(sentence));
}

std::expected<ActOutcome, std::string> run_action(const ActionDesk& desk, ActionInputs inputs) {
    bool input_sent = false;
    auto outcome = perform_action(desk, inputs, input_sent);
    // Success, and errors from before the plan was cleared, go back as they are. The warning is
    // kept for errors after which the target may already have been clicked or partly typed into.
    if (outcome || !input_sent) return outcome;
    return refuse(fmt::format("The action stopped and may have sent input: {}. Ask again before retrying.",
                              outcome.error()));
}

std::expected<Point, std::string> pointer_location(platform::Pointer& pointer) {
    auto state = pointer.read();
    if (!state) return refuse(state.error());
    // Widens the pointer's coordinates to the doubles of Point; a failed read comes back with the
    // platform's own text.
    return Point{static_cast<double>(state->x), static_cast<double>(state->y)};
}

}  // namespace kavri::interaction
