/*
 * Implements the small layout behaviours: lookups by name, separator lines, nested templates and
 * boxes that follow the size of their content. The box classes form a chain driven by size
 * changes. A Custom_ContentSizeFilter adjusts itself and raises its event, a
 * UI_AutoCalculateBoundingBoxByChild listening to it sums its listed children, and the nearest
 * UI_AutoCalculateBoundingBox above adds up the reported sizes. The name lookups read maps filled
 * in Awake, so a list changed afterwards needs Awake to run again.
 */
#include "ui/LayoutComponents.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

namespace {

using engine::GameObject;
using engine::ObjPtr;
using engine::RectTransform;
namespace eui = engine::ui;
using FitMode = eui::ContentSizeFitter::FitMode;

RectTransform* OwnRect(const engine::Component& c) {
  return dynamic_cast<RectTransform*>(c.transform());
}

// A copy of a separator line under `parent`: its rectangle and pictures, with its children.
// Lines are pictures, so that is all a copy needs.
GameObject* CopyLine(const GameObject& line, engine::Transform* parent) {
  auto copy = engine::CreateUIObject(line.name());
  copy->set_tag(line.tag());
  copy->set_layer(line.layer());
  copy->transform()->SetParent(parent);
  auto* from = dynamic_cast<const RectTransform*>(line.transform());
  // The unchecked cast relies on CreateUIObject giving its objects a RectTransform.
  auto* to = static_cast<RectTransform*>(copy->transform());
  if (from) {
    to->anchorMin = from->anchorMin;
    to->anchorMax = from->anchorMax;
    to->pivot = from->pivot;
    to->anchoredPosition = from->anchoredPosition;
    to->sizeDelta = from->sizeDelta;
  }
  to->localRotation = line.transform()->localRotation;
  to->localScale = line.transform()->localScale;
  auto copyGraphic = [](const eui::Graphic& a, eui::Graphic& b) {
    b.color = a.color;
    b.raycastTarget = a.raycastTarget;
    b.material = a.material;
    b.set_enabled(a.enabled());
  };
  for (const auto& c : line.components()) {
    // A destroyed component can still be in the list; without this test the copy would show a
    // picture the line no longer has.
    if (c->IsDestroyed()) continue;
    if (auto* image = dynamic_cast<const eui::Image*>(c.get())) {
      auto* i = copy->AddComponent<eui::Image>();
      copyGraphic(*image, *i);
      i->sprite = image->sprite;
      i->spritePath = image->spritePath;
      i->type = image->type;
      i->fillMethod = image->fillMethod;
      i->fillOrigin = image->fillOrigin;
      i->fillAmount = image->fillAmount;
      i->fillClockwise = image->fillClockwise;
      i->fillCenter = image->fillCenter;
      i->preserveAspect = image->preserveAspect;
      i->border = image->border;
      i->pixelsPerUnitMultiplier = image->pixelsPerUnitMultiplier;
    } else if (auto* raw = dynamic_cast<const eui::RawImage*>(c.get())) {
      auto* r = copy->AddComponent<eui::RawImage>();
      copyGraphic(*raw, *r);
      r->texture = raw->texture;
      r->texturePath = raw->texturePath;
      r->uvRect = raw->uvRect;
    }
  }
  for (engine::Transform* child : line.transform()->children()) CopyLine(*child->gameObject(), copy->transform());
  // The active flag is taken over after the components and children are in place, so a hidden
  // line, or a hidden child of it, gives a hidden copy.
  copy->SetActive(line.activeSelf());
  return copy.get();
}

}  // namespace

// ---- lists by name ----

void UIObjectList::Awake() {
  elementsDict.clear();
  for (const UIObjectElement& e : List) elementsDict[e.name] = e.obj;
}

GameObject* UIObjectList::GetObject(const std::string& name) const {
  auto it = elementsDict.find(name);
  // Null stands both for an unknown name and for an entry whose handle yields no object.
  return it == elementsDict.end() ? nullptr : it->second.get();
}

void UISpriteList::Awake() {
  elementsDict.clear();
  for (const UISpriteElement& e : List) elementsDict[e.name] = e.sprite;
}

engine::SpritePtr UISpriteList::GetSprite(const std::string& name) const {
  auto it = elementsDict.find(name);
  return it == elementsDict.end() ? nullptr : it->second;
}

// ---- separator lines, nested templates ----

void UISeparateLineSort::Start() {
  RectTransform* self = OwnRect(*this);
  RectTransform* line = lineTransform.get();
  if (!self || !line || count < 1) return;
  // The lines divide the width into count + 1 parts, with the pitch cut to a whole number: a width
  // of 103 and a count of 3 give 25 and lines at 25, 50 and 75. The given line takes the first
  // place, so count - 1 copies are made.
  const float w = std::trunc(self->rect().width / static_cast<float>(count + 1));
  line->SetLocalPosition({w, 0.0f, 0.0f});
  for (int32_t k = 2; k <= count; ++k) {
    GameObject* copy = CopyLine(*line->gameObject(), transform());
    static_cast<RectTransform*>(copy->transform())->SetLocalPosition({static_cast<float>(k) * w, 0.0f, 0.0f});
  }
  eui::SetInterfaceDirty();
}

void NestPrefab::Awake() {
  Build();
}

void NestPrefab::Build() {
  // If Awake finds no template, Build can be called again later; m_NestObject keeps a repeated
  // call from adding a second copy.
  if (!nestPrefab || !InstantiatePrefab || m_NestObject) return;
  auto made = nestPrefab->Instantiate(transform());
  if (!made) return;
  if (auto* rt = dynamic_cast<RectTransform*>(made->transform()))
    rt->SetLocalPosition(glm::vec3(0.0f));
  else
    made->transform()->localPosition = glm::vec3(0.0f);
  m_NestObject = ObjPtr<GameObject>(made);
}

// ---- size followers ----

void CopySize::Awake() {
  if (!rectTransform) rectTransform = ObjPtr<RectTransform>(OwnRect(*this));
  if (!contentSizeFitter) contentSizeFitter = ObjPtr<eui::ContentSizeFitter>(GetComponent<eui::ContentSizeFitter>());
}

void CopySize::OnRectTransformDimensionsChange() {
  RectTransform* own = rectTransform.get();
  RectTransform* target = needCopyRectTransform.get();
  if (!own || !target) return;
  const eui::ContentSizeFitter* fitter = contentSizeFitter.get();
  const engine::Rect r = own->rect();
  // On an axis that the fitter sizes to its content, the preferred size is asked for directly, so
  // the result does not depend on the fitter having resized this rectangle yet. A width of 200
  // with an appendWidth of 10 gives 210.
  const float w = fitter && fitter->horizontalFit == FitMode::PreferredSize ? eui::PreferredSize(*own, 0) : r.width;
  const float h = fitter && fitter->verticalFit == FitMode::PreferredSize ? eui::PreferredSize(*own, 1) : r.height;
  target->sizeDelta = {w + appendWidth, h + appendHeight};
}

void Custom_ContentSizeFilter::Awake() {
  rectTransform = ObjPtr<RectTransform>(OwnRect(*this));
  gridLayoutGroup = ObjPtr<eui::GridLayoutGroup>(GetComponent<eui::GridLayoutGroup>());
}

void Custom_ContentSizeFilter::OnRectTransformDimensionsChange() {
  if (RectTransform* rt = rectTransform.get()) {
    if (useType == UseType::ChatBoxWidth)
      HoldChatBoxWidth(*rt);
    else if (useType == UseType::CityIconList)
      SizeIconList(*rt);
  }
  // Runs for each useType, None included, and also when there is no rectangle to adjust.
  OnRectTransformDimensionsChangeAction.Invoke();
}

// A bubble grows with its text up to the maximum width, then the text wraps.
void Custom_ContentSizeFilter::HoldChatBoxWidth(RectTransform& rt) {
  // A box at exactly the maximum returns here, so the size change made below does not start
  // another round.
  if (rt.rect().width <= CHATBOXWIDTH_MAXWIDTH) return;
  oldHorizontalFit = horizontalFit;
  // With the fit switched off, the fitter leaves the width set below alone during the forced
  // canvas update; the previous mode is put back at the end.
  horizontalFit = FitMode::Unconstrained;
  rt.SetSizeWithCurrentAnchors(0, CHATBOXWIDTH_MAXWIDTH);
  SetLayoutHorizontal();
  eui::ForceUpdateCanvases();
  horizontalFit = oldHorizontalFit;
}

// At most CITYICONLIST_COLUMN_MAX icons a row, with room below the last row.
void Custom_ContentSizeFilter::SizeIconList(RectTransform& rt) {
  if (eui::GridLayoutGroup* grid = gridLayoutGroup.get()) {
    int32_t active = 0;
    for (engine::Transform* c : rt.children())
      if (c->gameObject()->activeSelf()) ++active;
    // Two active icons give two columns and five give three with the default maximum; inactive
    // children do not count.
    grid->constraintCount = std::min(active, CITYICONLIST_COLUMN_MAX);
  }
  if (verticalFit != FitMode::PreferredSize) return;
  // This mode also guards against re-entry: a size change raised by the calls below comes back to
  // this method, finds the fit not at PreferredSize and stops. Without it the offset would be
  // added again and again. With the default offset a height of 180 becomes 200.
  verticalFit = FitMode::Unconstrained;
  rt.SetSizeWithCurrentAnchors(1, rt.rect().height + CITYICONLIST_HEIGHT_OFFSET);
  SetLayoutVertical();
  eui::ForceUpdateCanvases();
  verticalFit = FitMode::PreferredSize;
}

// ---- bounding boxes ----

void UI_CalculateBoundingBox::Awake() {
  rectTransform = ObjPtr<RectTransform>(OwnRect(*this));
}

void UI_AutoCalculateBoundingBoxByChild::Awake() {
  // The base class sets rectTransform, which OnChildSizeChanged needs before it can do its sum.
  UI_CalculateBoundingBox::Awake();
  Subscribe();
}

void UI_AutoCalculateBoundingBoxByChild::Subscribe() {
  // Dropping the old registrations first keeps a repeated call from listening twice to the same
  // filter.
  Unsubscribe();
  const ObjPtr<UI_AutoCalculateBoundingBoxByChild> self(this);
  for (const auto& f : changesRectList)
    if (Custom_ContentSizeFilter* filter = f.get()) {
      // The listener reaches the box through its handle and does nothing when that yields null; a
      // captured raw pointer could outlive the box.
      const int32_t id = filter->OnRectTransformDimensionsChangeAction.AddListener([self] {
        if (auto* s = self.get()) s->OnChildSizeChanged();
      });
      subscribed_.emplace_back(f, id);
    }
}

void UI_AutoCalculateBoundingBoxByChild::Unsubscribe() {
  for (auto& [filter, id] : subscribed_)
    if (Custom_ContentSizeFilter* f = filter.get()) f->OnRectTransformDimensionsChangeAction.RemoveListener(id);
  subscribed_.clear();
}

void UI_AutoCalculateBoundingBoxByChild::OnChildSizeChanged() {
  RectTransform* rt = rectTransform.get();
  // Horizontal and All do no work here: neither the own size nor the report to the box above
  // changes.
  if (!rt || needCalcType != NeedCalcType::Vertical) return;
  float sum = 0;
  int32_t n = 0;
  for (const auto& r : needCalcRectList)
    if (RectTransform* child = r.get()) {
      sum += child->rect().height;
      ++n;
    }
  // Two children of 40 and 60 with a V_Boder of 5 and a CellSpace of 10 give 10 + 100 + 10 = 120,
  // which StandardValue.y raises if it is larger. The inner max keeps an empty list from
  // subtracting a space.
  const float height =
      std::max(2 * V_Boder + sum + CellSpace * static_cast<float>(std::max(0, n - 1)), StandardValue.y);
  rt->SetSizeWithCurrentAnchors(1, height);
  // The box above is searched for at the first size change and then kept; while none is found,
  // each change searches again.
  if (!ui_AutoCalculateBoundingBox)
    for (engine::Transform* t = rt->parent(); t; t = t->parent())
      if (auto* box = t->gameObject()->GetComponent<UI_AutoCalculateBoundingBox>()) {
        ui_AutoCalculateBoundingBox = ObjPtr<UI_AutoCalculateBoundingBox>(box);
        break;
      }
  if (UI_AutoCalculateBoundingBox* box = ui_AutoCalculateBoundingBox.get()) {
    const engine::Rect r = rt->rect();
    // The instance id is the key under which OnDestroy later withdraws this size, so both calls
    // must use the same object.
    box->CalculateBoundingBox(gameObject()->GetInstanceID(), {r.width, r.height});
  }
}

void UI_AutoCalculateBoundingBoxByChild::OnDestroy() {
  Unsubscribe();
  if (UI_AutoCalculateBoundingBox* box = ui_AutoCalculateBoundingBox.get())
    box->ReleaseCalculateBoundingBox(gameObject()->GetInstanceID());
}

void UI_AutoCalculateBoundingBox::CalculateBoundingBox(int32_t instanceid, glm::vec2 addChildSize) {
  auto it = cacheChildSize.find(instanceid);
  if (it != cacheChildSize.end()) {
    const glm::vec2 d = it->second - addChildSize;
    // The squared distance is compared, so a report within 0.00001 of the cached one is dropped
    // and causes no further resize.
    if (glm::dot(d, d) < 1e-10f) return;
  }
  // Stored before the checks below, so a size reported while there is no rectangle still counts in
  // a later sum.
  cacheChildSize[instanceid] = addChildSize;
  RectTransform* rt = rectTransform.get();
  if (!rt || needCalcType != NeedCalcType::Vertical) return;
  float sum = 0;
  for (const auto& [id, size] : cacheChildSize) sum += size.y;
  rt->SetSizeWithCurrentAnchors(1, sum);
  if (BottomAlign && sum > StandardValue.y) {
    // With a sum of 500 and a StandardValue.y of 400 the box is moved up by 100.
    rt->anchoredPosition.y = sum - StandardValue.y;
    rt->ApplyLayout();
  }
}

void UI_AutoCalculateBoundingBox::ReleaseCalculateBoundingBox(int32_t instanceid) {
  cacheChildSize.erase(instanceid);
}

}  // namespace vexa::ui
