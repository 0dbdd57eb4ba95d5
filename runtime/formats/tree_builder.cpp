#include "runtime/formats/tree_builder.h"

#include <algorithm>

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

TreeBuilder::~TreeBuilder() {
    if (templates_ != nullptr) {
        for (std::size_t place = 0; place < kPlaces; ++place) {
            for (std::uint32_t i = 0; i < templates_[place].count; ++i) {
                ValueAssembly::ReleaseName(*root_, templates_[place].names[i]);
            }
        }
        PluginFree(templates_);
    }
    if (pendingName_ != nullptr) {
        ValueAssembly::ReleaseName(*root_, pendingName_);
    }
    for (std::size_t i = 0; i < frames_.Size(); ++i) {
        if (frames_[i].large) {
            PluginFree(Index(frames_[i]));
        }
    }
    for (std::size_t i = 0; i < members_.Size(); ++i) {
        ValueAssembly::ReleaseName(*root_, members_[i].name);
        members_[i].value.Clear();
    }
    for (std::size_t i = 0; i < elements_.Size(); ++i) {
        elements_[i].Clear();
    }
}

void TreeBuilder::Blob(const std::uint8_t* bytes, std::size_t count) {
    Place().SetBlob(bytes, count);
}

Value& TreeBuilder::DirectChild(Frame& top) {
    if (top.structure) {
        if (pendingName_ != nullptr) {
            member_ = &top.direct->Member(pendingName_->View());
            ValueAssembly::ReleaseName(*root_, pendingName_);
            pendingName_ = nullptr;
        }
        return *member_;
    }
    // A collection opened afresh in place starts empty, so writing over
    // from position 0 appends there too.
    member_ = rules_.arrayAfterArray == ContainerAgain::Overwrite
                  ? &top.direct->Element(top.start++)
                  : &top.direct->Append();
    return *member_;
}

// The container about to open goes into a node that is no fresh slot.
// True when it is built in place (a container the format's rules keep,
// written into again, or anything inside one); false when it is staged,
// the node emptied for it.
bool TreeBuilder::OpenAgain(bool structure) {
    const bool inPlace = !frames_.Empty() && frames_.Top().direct != nullptr;
    // Where the node lies when it is a staged member named again, for a
    // path through it.
    const std::size_t owner = frames_.Empty() ? kRootOwner : staged_;
    Value& target = Target();
    const ValueKind kind = structure ? ValueKind::Structure : ValueKind::Collection;
    const ContainerAgain again = structure ? rules_.mapAfterMap : rules_.arrayAfterArray;
    const bool keep = target.Kind() == kind && again != ContainerAgain::Replace;
    if (!keep) {
        target.Clear();
        if (!inPlace) {
            return false;
        }
    }
    if (structure) {
        target.MakeStructure();
    } else {
        target.MakeCollection();
    }
    PushFrame(&target, 0, owner, !frames_.Empty(), structure);
    mode_ = Mode::Other;
    return true;
}

void TreeBuilder::KeyAgain(std::string_view name) {
    InternedString* entry = ValueAssembly::InternName(*root_, name);
    if (pendingName_ != nullptr) {
        ValueAssembly::ReleaseName(*root_, pendingName_);
    }
    pendingName_ = entry;
}

void TreeBuilder::Finish(bool valueMissing) {
    if (valueMissing) {
        if (pendingName_ != nullptr) {
            ValueAssembly::ReleaseName(*root_, pendingName_);
            pendingName_ = nullptr;
        } else if (mode_ == Mode::FreshMember) {
            // Staged by the last key, which is the newest member.
            ValueAssembly::ReleaseName(*root_, members_[staged_].name);
            members_.Truncate(staged_);
            keys_.Truncate(staged_);
            mode_ = Mode::Other;
        }
    }
    while (!frames_.Empty()) {
        End();
    }
}

void TreeBuilder::Close(Frame& frame) {
    if (frame.structure) {
        MemberSlot* first = members_.Data() + frame.start;
        const std::size_t count = members_.Size() - frame.start;
        if (frame.large) {
            AdoptLarge(Owner(frame), first, keys_.Data() + frame.start, count, frame.ascending);
            PluginFree(Index(frame));
            frame.large = false;
        } else {
            const std::uint64_t* keys = keys_.Data() + frame.start;
            MemberSlot* sorted;
            const KeyTemplate* known =
                frame.matched == count && count != 0 ? &templates_[frame.place] : nullptr;
            if (known != nullptr && known->generation == frame.generation &&
                known->count == count) {
                sorted = known->inOrder ? first : LayOut(first, known->order, count);
            } else {
                if (frame.matched != kMissed) {
                    // Keys taken from the template, but not all of them: their
                    // order is not known yet.
                    Diverge(frame);
                }
                const std::uint8_t* order = nullptr;
                sorted = Sorted(first, keys, count, frame.ascending, order);
                if (remembering_ && count != 0) {
                    Remember(frame, first, keys, count, order);
                }
            }
            ValueAssembly::AdoptMembers(Owner(frame), sorted, count);
        }
        members_.Truncate(frame.start);
        keys_.Truncate(frame.start);
    } else {
        ValueAssembly::AdoptElements(Owner(frame), elements_.Data() + frame.start,
                                     elements_.Size() - frame.start);
        elements_.Truncate(frame.start);
    }
}

// A fresh index of `capacity` (a power of two) buckets over the staged
// members of `frame`; the old one, if any, goes once the new one holds.
// This and the rest of the large maps' way are kept out of line: inlined,
// they cost the small maps' way.
[[gnu::noinline]] void TreeBuilder::IndexNames(Frame& frame, std::size_t capacity) {
    auto* index = static_cast<std::uint32_t*>(PluginAllocate(capacity * sizeof(std::uint32_t)));
    if (index == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(index, 0, capacity * sizeof(std::uint32_t));
    const std::size_t mask = capacity - 1;
    for (std::size_t i = frame.start; i < members_.Size(); ++i) {
        std::size_t at = IndexHome(members_[i].name, mask);
        while (index[at] != 0) {
            at = (at + 1) & mask;
        }
        index[at] = static_cast<std::uint32_t>(i - frame.start + 1);
    }
    if (frame.large) {
        PluginFree(Index(frame));
    }
    frame.names[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(index));
    frame.names[1] = mask;
    frame.large = true;
}

// Key of a map staged past kStagedMembers, `entry` a counted reference to
// its name.
[[gnu::noinline]] void TreeBuilder::LargeKey(Frame& frame, InternedString* entry,
                                             std::uint64_t key) {
    std::uint32_t* const index = Index(frame);
    const std::size_t mask = IndexMask(frame);
    std::size_t at = IndexHome(entry, mask);
    while (const std::uint32_t held = index[at]) {
        const std::size_t slot = frame.start + held - 1;
        if (members_[slot].name == entry) {
            ValueAssembly::ReleaseName(*root_, entry);
            staged_ = slot;
            mode_ = Mode::Other;
            return;
        }
        at = (at + 1) & mask;
    }
    const std::size_t count = members_.Size() - frame.start;
    frame.ascending = frame.ascending && After(members_.Top(), keys_.Top(), entry, key);
    Stage(entry, key);
    index[at] = static_cast<std::uint32_t>(count + 1);
    if ((count + 1) * 2 > mask + 1) {
        IndexNames(frame, (mask + 1) * 2);
    }
}

// Hands the `count` staged members at `slots` (distinct names, more than
// kStagedMembers) to the empty `owner`, in ascending order: in place when
// they came in order, else through a sorted copy.
[[gnu::noinline]] void TreeBuilder::AdoptLarge(Value& owner, MemberSlot* slots,
                                               const std::uint64_t* keys, std::size_t count,
                                               bool ascending) {
    if (ascending) {
        ValueAssembly::AdoptMembers(owner, slots, count);
        return;
    }
    // One block: the sorted slots, then the order they are taken in.
    void* block = PluginAllocate(count * (sizeof(MemberSlot) + sizeof(std::uint32_t)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* sorted = static_cast<MemberSlot*>(block);
    auto* order = reinterpret_cast<std::uint32_t*>(sorted + count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::sort(order, order + count, [slots, keys](std::uint32_t a, std::uint32_t b) {
        return Before(slots[a], keys[a], slots[b], keys[b]);
    });
    // Bytewise: a Value holds no pointer to itself. The staged slots keep
    // what they hold until the adoption succeeds.
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(static_cast<void*>(&sorted[i]), static_cast<const void*>(&slots[order[i]]),
                    sizeof(MemberSlot));
    }
    try {
        ValueAssembly::AdoptMembers(owner, sorted, count);
    } catch (...) {
        PluginFree(block);
        throw;
    }
    PluginFree(block);
}

// The staged members of a map (distinct names, at most kStagedMembers) in
// ascending order: a copy in `sorted_`, or `slots` itself when they came in
// order. Maps of the same shape come again and again (the records of a
// list), so the order found for the last map with the same first name and
// number of members is tried first; it is taken only when it proves
// ascending.
MemberSlot* TreeBuilder::Sorted(MemberSlot* slots, const std::uint64_t* keys, std::size_t count,
                                bool ascending, const std::uint8_t*& order) noexcept {
    order = nullptr;
    if (count < 2 || ascending) {
        return slots;
    }
    const std::size_t index = ShapeIndex(keys[0], count);
    std::uint8_t* shape = shapes_[index].order;
    order = shape;
    bool known = shapeCounts_[index] == count;
    for (std::size_t i = 1; i < count && known; ++i) {
        known = Before(slots[shape[i - 1]], keys[shape[i - 1]], slots[shape[i]], keys[shape[i]]);
    }
    if (!known) {
        // Insertion sort of the indices, their keys moved along so that a
        // comparison reads them without going through the order.
        std::uint64_t sortedKeys[kStagedMembers];
        shape[0] = 0;
        sortedKeys[0] = keys[0];
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint64_t key = keys[i];
            std::size_t at = i;
            while (at != 0 &&
                   (key < sortedKeys[at - 1] ||
                    (key == sortedKeys[at - 1] &&
                     CompareNames(slots[i].name, slots[shape[at - 1]].name->View()) < 0))) {
                shape[at] = shape[at - 1];
                sortedKeys[at] = sortedKeys[at - 1];
                --at;
            }
            shape[at] = static_cast<std::uint8_t>(i);
            sortedKeys[at] = key;
        }
        shapeCounts_[index] = static_cast<std::uint8_t>(count);
    }
    return LayOut(slots, shape, count);
}

// The `count` slots laid out in `sorted_` in `order`; bytewise: a Value
// holds no pointer to itself.
MemberSlot* TreeBuilder::LayOut(const MemberSlot* slots, const std::uint8_t* order,
                                std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(sorted_ + i * sizeof(MemberSlot), static_cast<const void*>(&slots[order[i]]),
                    sizeof(MemberSlot));
    }
    return reinterpret_cast<MemberSlot*>(sorted_);
}

// The keys of `frame` are no longer those of its template: from here on
// its names are told apart as any map's.
[[gnu::noinline]] void TreeBuilder::Diverge(Frame& frame) noexcept {
    frame.matched = kMissed;
    for (std::size_t i = frame.start; i < members_.Size(); ++i) {
        const std::size_t bit = NameBit(members_[i].name);
        frame.names[bit / 64] |= std::uint64_t{1} << (bit % 64);
        if (i != frame.start) {
            frame.ascending =
                frame.ascending && After(members_[i - 1], keys_[i - 1], members_[i].name, keys_[i]);
        }
    }
}

// The staged map `frame` closes with keys its place did not expect: they
// become the place's template. A template is only a guess, so one that
// cannot be made is simply not made.
[[gnu::noinline]] void TreeBuilder::Remember(const Frame& frame, const MemberSlot* slots,
                                             const std::uint64_t* keys, std::size_t count,
                                             const std::uint8_t* order) noexcept {
    if (templates_ == nullptr) {
        templates_ = static_cast<KeyTemplate*>(PluginAllocate(kPlaces * sizeof(KeyTemplate)));
        if (templates_ == nullptr) {
            return;
        }
        for (std::size_t place = 0; place < kPlaces; ++place) {
            templates_[place].count = 0;
            templates_[place].generation = 0;
            templates_[place].misses = 0;
        }
    }
    KeyTemplate& known = templates_[PlaceOf(frame.context, frames_.Size())];
    // Where maps of many shapes close (a configuration table's entries,
    // each under its own name), a template would be made for every one of
    // them and used by none: after two misses in a row only every eighth
    // map is remembered.
    ++known.misses;
    if (known.misses > 2 && (known.misses & 7) != 0) {
        return;
    }
    for (std::uint32_t i = 0; i < known.count; ++i) {
        // The table of names seen lately holds no references: it must not
        // keep a name the template was the last to hold.
        if (known.names[i]->Count() <= 1) {
            ForgetKnownNames();
        }
        ValueAssembly::ReleaseName(*root_, known.names[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        known.names[i] = slots[i].name;
        ValueAssembly::ReferenceName(known.names[i]);
        known.keys[i] = keys[i];
        known.order[i] = order != nullptr ? order[i] : static_cast<std::uint8_t>(i);
    }
    known.inOrder = order == nullptr;
    known.count = static_cast<std::uint32_t>(count);
    ++known.generation;
}

// ---- Paths. Only a reader that finds nodes again takes these ways, and
// rarely: they favour plainness over speed.

// The first slot past the children staged for the container open at
// `depth`: where the next staged container of the same room begins.
std::size_t TreeBuilder::ChildEnd(std::size_t depth) const noexcept {
    const bool structure = frames_[depth].structure;
    for (std::size_t d = depth + 1; d < frames_.Size(); ++d) {
        if (frames_[d].direct == nullptr && frames_[d].structure == structure) {
            return frames_[d].start;
        }
    }
    return structure ? members_.Size() : elements_.Size();
}

// The member of the map staged at `depth` named `name`, or SIZE_MAX.
std::size_t TreeBuilder::FindStaged(std::size_t depth, const InternedString* name) const noexcept {
    const std::size_t end = ChildEnd(depth);
    for (std::size_t i = frames_[depth].start; i < end; ++i) {
        if (members_[i].name == name) {
            return i;
        }
    }
    return SIZE_MAX;
}

// The step from the container open at `depth` to its child: `child` when
// the container is built in place, else its staged `slot`.
void TreeBuilder::AppendStep(std::vector<TreePathStep>& path, std::size_t depth, const Value* child,
                             std::size_t slot) {
    const Frame& parent = frames_[depth];
    TreePathStep step;
    if (parent.direct == nullptr) {
        if (parent.structure) {
            step.name = members_[slot].name;
            ValueAssembly::ReferenceName(step.name);
        } else {
            step.index = slot - parent.start;
        }
    } else if (parent.structure) {
        for (const Value::MemberView member : parent.direct->Members()) {
            if (&member.value == child) {
                step.name = ValueAssembly::InternName(*root_, member.name);
                break;
            }
        }
    } else {
        step.index = static_cast<std::size_t>(child - parent.direct->Elements().data());
    }
    try {
        path.push_back(step);
    } catch (...) {
        if (step.name != nullptr) {
            ValueAssembly::ReleaseName(*root_, step.name);
        }
        throw;
    }
}

void TreeBuilder::AppendPath(std::vector<TreePathStep>& path, bool toLast) {
    for (std::size_t d = 1; d < frames_.Size(); ++d) {
        AppendStep(path, d - 1, frames_[d].direct, frames_[d].owner);
    }
    if (toLast && !frames_.Empty()) {
        const Frame& top = frames_.Top();
        const std::size_t slot = top.structure ? staged_ : elements_.Size() - 1;
        AppendStep(path, frames_.Size() - 1, member_, slot);
    }
}

const Value* TreeBuilder::Resolve(const std::vector<TreePathStep>& path, Value& picture,
                                  bool& enclosing) const {
    enclosing = false;
    const Value* node = root_;
    // While the path follows the staged open containers, `depth` is the
    // one it is in.
    std::size_t depth = 0;
    bool open = !frames_.Empty() && frames_[0].direct == nullptr;
    for (const TreePathStep& step : path) {
        if (!open) {
            node = step.name != nullptr ? &node->FindMember(step.name->View())
                                        : &node->GetElement(step.index);
            continue;
        }
        const Frame& frame = frames_[depth];
        std::size_t slot = SIZE_MAX;
        if (frame.structure) {
            if (step.name != nullptr) {
                slot = FindStaged(depth, step.name);
            }
        } else if (step.name == nullptr && step.index < ChildEnd(depth) - frame.start) {
            slot = frame.start + step.index;
        }
        open = false;
        if (slot == SIZE_MAX) {
            node = &Value::Empty();
            continue;
        }
        const bool stagedChild = depth + 1 < frames_.Size() &&
                                 frames_[depth + 1].direct == nullptr &&
                                 frames_[depth + 1].owner == slot;
        if (stagedChild) {
            ++depth;
            open = true;
        } else {
            node = frame.structure ? &members_[slot].value : &elements_[slot];
        }
    }
    if (open) {
        picture = Picture(depth);
        enclosing = true;
        return &picture;
    }
    for (std::size_t d = 0; d < frames_.Size(); ++d) {
        enclosing = enclosing || frames_[d].direct == node;
    }
    return node;
}

// A copy of the container staged at `depth` as the tree would show it with
// everything read so far: its staged children, the staged open ones among
// them likewise. Containers built in place lie in their nodes already.
Value TreeBuilder::Picture(std::size_t depth) const {
    Value inner;
    for (std::size_t level = frames_.Size(); level-- > depth;) {
        const Frame& frame = frames_[level];
        if (frame.direct != nullptr) {
            continue;
        }
        Value picture;
        if (frame.structure) {
            picture.MakeStructure();
        } else {
            picture.MakeCollection();
        }
        const bool nextStaged = level + 1 < frames_.Size() && frames_[level + 1].direct == nullptr;
        const std::size_t end = ChildEnd(level);
        for (std::size_t slot = frame.start; slot < end; ++slot) {
            Value& child =
                frame.structure ? picture.Member(members_[slot].name->View()) : picture.Append();
            if (nextStaged && frames_[level + 1].owner == slot) {
                child = inner;
            } else {
                child = frame.structure ? members_[slot].value : elements_[slot];
            }
        }
        inner = std::move(picture);
    }
    return inner;
}

}  // namespace Zarn::Runtime
