// Anchoring children to their parent's edges.
#include "controls/CWidgetPositioner.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace
{
using P = CWidgetPositioner;

// One row of the table: the two axis modes, the parent's rectangle now and the child's expected
// one. The rows fill the fields by position, so a new or moved field means changing each row.
struct PlaceCase
{
    const char* name;
    int horz, vert;
    QRect parentNow; // the parent at the snapshot is (100, 100) 400 x 300
    QRect expected;  // for the child (120, 130) 100 x 40 at the snapshot
};

class PlaceTest : public ::testing::TestWithParam<PlaceCase>
{
};

// Child and parent rectangles share one coordinate system, here with the child 20 right of and 30
// below the parent's corner, so moving the parent alone also has to move the child.
TEST_P(PlaceTest, ChildFollowsItsAnchors)
{
    const PlaceCase& c = GetParam();
    const QRect parentThen(100, 100, 400, 300);
    const QRect child(120, 130, 100, 40);
    EXPECT_EQ(P::PlaceWidget(child, parentThen, c.parentNow, c.horz, c.vert), c.expected);
}

// In MovedAndShrunkStretch the parent's left edge goes from 100 to 50 and its right edge from 500
// to 350. The child's left edge follows to 70 and its right edge from 220 to 70, which leaves
// width 0; the height likewise ends at -10, so the result is not clamped to a valid size. Row
// names become test names and must be unique, made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Modes, PlaceTest,
                         ::testing::Values(
                             // Growing by 50 to the right: stretch widens, keep-left stays,
                             // keep-right moves.
                             PlaceCase{"StretchGrowsRight", P::kStretchHorz, P::kKeepTop,
                                       QRect(100, 100, 450, 300), QRect(120, 130, 150, 40)},
                             PlaceCase{"KeepLeftGrowsRight", P::kKeepLeft, P::kKeepTop,
                                       QRect(100, 100, 450, 300), QRect(120, 130, 100, 40)},
                             PlaceCase{"KeepRightGrowsRight", P::kKeepRight, P::kKeepTop,
                                       QRect(100, 100, 450, 300), QRect(170, 130, 100, 40)},
                             // Growing by 20 downwards.
                             PlaceCase{"StretchGrowsDown", P::kKeepLeft, P::kStretchVert,
                                       QRect(100, 100, 400, 320), QRect(120, 130, 100, 60)},
                             PlaceCase{"KeepBottomGrowsDown", P::kKeepLeft, P::kKeepBottom,
                                       QRect(100, 100, 400, 320), QRect(120, 150, 100, 40)},
                             // The parent moved on the screen and shrank.
                             PlaceCase{"MovedAndShrunkStretch", P::kStretchHorz, P::kStretchVert,
                                       QRect(50, 80, 300, 250), QRect(70, 110, 0, -10)},
                             PlaceCase{"MovedAndShrunkKeepRightBottom", P::kKeepRight, P::kKeepBottom,
                                       QRect(50, 80, 300, 250), QRect(-30, 60, 100, 40)},
                             // Unused modes leave that axis as it was.
                             PlaceCase{"UnknownModes", 7, 9, QRect(0, 0, 800, 600),
                                       QRect(120, 130, 100, 40)}),
                         [](const auto& info) { return std::string(info.param.name); });

class PositionerWidgets : public ::testing::Test
{
protected:
    // Runs anew before each test, so a resize or a deleted child in one test can't affect the
    // next. The parent owns the three children and deletes those still alive.
    void SetUp() override
    {
        parent.setGeometry(100, 100, 400, 300);
        stretch = new QWidget(&parent);
        left = new QWidget(&parent);
        right = new QWidget(&parent);
        stretch->setGeometry(10, 10, 380, 30);
        left->setGeometry(10, 50, 100, 30);
        // Ends at 390 and 280, so it keeps 10 pixels to the parent's right edge and 20 to its
        // bottom.
        right->setGeometry(290, 250, 100, 30);
    }

    QWidget parent;
    QWidget* stretch = nullptr;
    QWidget* left = nullptr;
    QWidget* right = nullptr;
};

TEST_F(PositionerWidgets, GrowingAndShrinkingBackRestoresEveryChild)
{
    CWidgetPositioner positioner;
    positioner.SetParentWnd(&parent);
    positioner.AddWidget(stretch, P::kStretchHorz, P::kKeepTop);
    positioner.AddWidget(left, P::kKeepLeft, P::kKeepTop);
    positioner.AddWidget(right, P::kKeepRight, P::kKeepBottom);
    // If this second call replaced the modes, the child would grow to 150 x 70 at the next resize
    // instead of moving to (340, 290).
    positioner.AddWidget(right, P::kStretchHorz, P::kStretchVert); // already there: unchanged
    // The snapshot comes after all children are added and while the parent is still 400 x 300; the
    // numbers below are measured from that size.
    ASSERT_TRUE(positioner.SaveLayout());

    parent.resize(450, 340);
    positioner.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(10, 10, 430, 30));
    EXPECT_EQ(left->geometry(), QRect(10, 50, 100, 30));
    EXPECT_EQ(right->geometry(), QRect(340, 290, 100, 30));

    // An odd size in between: going back to 400 x 300 must give the exact starting rectangles,
    // with no error piling up over several steps.
    parent.resize(333, 211);
    positioner.Reposition();
    parent.resize(400, 300);
    positioner.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(10, 10, 380, 30));
    EXPECT_EQ(left->geometry(), QRect(10, 50, 100, 30));
    EXPECT_EQ(right->geometry(), QRect(290, 250, 100, 30));
}

// The same child sits in two groups with different modes, and both snapshots are taken at 400 x
// 300.
TEST_F(PositionerWidgets, GroupsKeepTheirOwnLayouts)
{
    CWidgetPositioner positioner;
    positioner.SetParentWnd(&parent);
    positioner.SetGroup(1);
    positioner.AddWidget(stretch, P::kStretchHorz, P::kKeepTop);
    ASSERT_TRUE(positioner.SaveLayout());
    positioner.SetGroup(2);
    positioner.AddWidget(stretch, P::kKeepRight, P::kKeepTop);
    ASSERT_TRUE(positioner.SaveLayout());

    // The parent grows by 60 with group 2 current, so the child moves from 10 to 70 and keeps its
    // width.
    parent.resize(460, 300);
    positioner.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(70, 10, 380, 30));
    positioner.SetGroup(1);
    // Group 1 starts from its own snapshot, not from where group 2 left the child: the left edge
    // returns to 10 and the width becomes 380 + 60 = 440.
    positioner.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(10, 10, 440, 30));
}

TEST_F(PositionerWidgets, ResizeWithoutChildrenOrParentDoesNothing)
{
    CWidgetPositioner empty;
    empty.SetParentWnd(&parent);
    // Having nothing to record counts as success; false is kept for a child that is gone.
    EXPECT_TRUE(empty.SaveLayout());
    parent.resize(500, 400);
    empty.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(10, 10, 380, 30));

    CWidgetPositioner orphan;
    // Both axes stretch, so a change made without a parent would show in the rectangle.
    orphan.AddWidget(stretch, P::kStretchHorz, P::kStretchVert);
    EXPECT_TRUE(orphan.SaveLayout());
    orphan.Reposition();
    EXPECT_EQ(stretch->geometry(), QRect(10, 10, 380, 30));
}

TEST_F(PositionerWidgets, SnapshotStopsAtAChildThatIsGone)
{
    CWidgetPositioner positioner;
    positioner.SetParentWnd(&parent);
    positioner.AddWidget(left, P::kKeepLeft, P::kKeepTop);
    positioner.AddWidget(stretch, P::kStretchHorz, P::kKeepTop);
    // Deleting a child also takes it off its parent's list, so the parent won't delete it again.
    // It was added before the living one, and that one must not turn the result into success.
    delete left;
    left = nullptr;
    EXPECT_FALSE(positioner.SaveLayout());
}
} // namespace
