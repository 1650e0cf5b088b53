// A small component with one published property per kind the stream engine writes: integers,
// a 64-bit size, booleans, an enumeration, a set, a text, a character, a sub-object, a string
// list, a collection and a reference. Every accepted setter call is logged as "Name=value", so
// a test can see what a reader applied, in which order, and whether the component was loading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Classes.h"
#include "platform/ComponentStream.h"

namespace tarvik::stream_fixture {

enum TMode { mdOff, mdAuto, mdOn };
enum TOption { opRead, opWrite, opRun, opHide };

class TSample;

template <class V>
std::string LogValue(const V& value) {
  if constexpr (std::is_same_v<V, std::string>)
    return value;
  else
    return std::to_string(static_cast<int64_t>(value));
}

// Reached by dotted names: "Inner.Host", "Inner.Port".
class TSampleInner : public TObject {
 public:
  explicit TSampleInner(TSample* owner) : FOwner(owner) {}
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& v);
  int Port() const { return FPort; }
  void SetPort(int v);

 private:
  TSample* FOwner;
  std::string FHost;
  int FPort = 80;
};

class TSampleItem : public TCollectionItem {
 public:
  explicit TSampleItem(TCollection* collection) : TCollectionItem(collection) {}
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& v);
  int Weight() const { return FWeight; }
  // Refuses weights above 10, so a test can tell a value that went through the setter.
  void SetWeight(int v);

 private:
  TSample* Owner() const;
  std::string FTitle;
  int FWeight = 5;
};

class TSampleItems : public TCollection {
 public:
  explicit TSampleItems(TSample* owner)
      : TCollection([](TCollection* c) { return std::make_unique<TSampleItem>(c); }),
        FOwner(owner) {}
  TSample* Owner() const { return FOwner; }
  TSampleItem* Items(int index) const { return static_cast<TSampleItem*>(GetItem(index)); }
  TSampleItem* AddItem() { return static_cast<TSampleItem*>(Add()); }

 private:
  TSample* FOwner;
};

class TSample : public TComponent {
 public:
  TSample() : TComponent(nullptr) {}

  int Count() const { return FCount; }
  void SetCount(int v) { Store(FCount, v, "Count"); }
  int64_t Size() const { return FSize; }
  void SetSize(int64_t v) { Store(FSize, v, "Size"); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { Store(FEnabled, v, "Enabled"); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { Store(FVisible, v, "Visible"); }
  TMode Mode() const { return FMode; }
  void SetMode(TMode v) { Store(FMode, v, "Mode"); }
  uint32_t Options() const { return FOptions; }
  void SetOptions(uint32_t v) { Store(FOptions, v, "Options"); }
  TSampleInner& Inner() { return FInner; }
  TStringList& Lines() { return FLines; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) { Store(FCaption, v, "Caption"); }
  char16_t Separator() const { return FSeparator; }
  void SetSeparator(char16_t v) { Store(FSeparator, v, "Separator"); }
  TSampleItems& Items() { return FItems; }
  // The name of the referred component, as the reader hands it over.
  const std::string& Peer() const { return FPeer; }
  void SetPeer(const std::string& v) { Store(FPeer, v, "Peer"); }

  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
  }

  // Records one applied setter call.
  void Note(const std::string& entry) {
    Log.push_back(entry);
    if (!IsLoading()) ++SettersOutsideLoading;
  }

  // Every persisted value, for comparing two samples.
  std::string Dump() {
    std::string out = Name() + "|" + LogValue(FCount) + "|" + LogValue(FSize) + "|" +
                      LogValue(FEnabled) + "|" + LogValue(FVisible) + "|" + LogValue(FMode) + "|" +
                      LogValue(FOptions) + "|" + FInner.Host() + "|" + LogValue(FInner.Port()) +
                      "|" + FLines.CommaText() + " (" + LogValue(FLines.Count()) + ")|" + FCaption +
                      "|" + LogValue(FSeparator) + "|" + FPeer + "\n";
    for (int i = 0; i < FItems.Count(); ++i)
      out += "[" + FItems.Items(i)->Title() + "|" + LogValue(FItems.Items(i)->Weight()) + "]\n";
    return out;
  }

  std::vector<std::string> Log;
  int SettersOutsideLoading = 0;
  int LoadedCalls = 0;

 private:
  template <class V>
  void Store(V& field, V value, const std::string& name) {
    field = value;
    Note(name + "=" + LogValue(value));
  }

  int FCount = 5;
  int64_t FSize = 0;
  bool FEnabled = false;
  bool FVisible = true;
  TMode FMode = mdAuto;
  uint32_t FOptions = 1u << opRead;
  TSampleInner FInner{this};
  TStringList FLines;
  std::string FCaption;
  char16_t FSeparator = u',';
  TSampleItems FItems{this};
  std::string FPeer;
};

inline void TSampleInner::SetHost(const std::string& v) {
  FHost = v;
  FOwner->Note("Inner.Host=" + v);
}

inline void TSampleInner::SetPort(int v) {
  FPort = v;
  FOwner->Note("Inner.Port=" + LogValue(v));
}

inline TSample* TSampleItem::Owner() const {
  return static_cast<TSampleItems*>(Collection())->Owner();
}

inline void TSampleItem::SetTitle(const std::string& v) {
  FTitle = v;
  Owner()->Note("Title=" + v);
}

inline void TSampleItem::SetWeight(int v) {
  if (v > 10) return;
  FWeight = v;
  Owner()->Note("Weight=" + LogValue(v));
}

inline const TPropertyTable& SampleInnerTable() {
  using T = TSampleInner;
  static const TPropertyTable table = {
      TextProperty<T>("Host", &T::Host, &T::SetHost),
      IntegerProperty<T>("Port", 80, &T::Port, &T::SetPort),
  };
  return table;
}

inline const TPropertyTable& SampleItemTable() {
  using T = TSampleItem;
  static const TPropertyTable table = {
      TextProperty<T>("Title", &T::Title, &T::SetTitle),
      IntegerProperty<T>("Weight", 5, &T::Weight, &T::SetWeight),
  };
  return table;
}

// The persisted records, in stream order; records follow the collection so that a test sees
// the reader go on after it.
inline const TPropertyTable& SampleTable() {
  using T = TSample;
  static const TPropertyTable table = {
      IntegerProperty<T>("Count", 5, &T::Count, &T::SetCount),
      Int64Property<T>("Size", &T::Size, &T::SetSize),
      BooleanProperty<T>("Enabled", false, &T::Enabled, &T::SetEnabled),
      EnumProperty<T>("Mode", {"mdOff", "mdAuto", "mdOn"}, mdAuto, &T::Mode, &T::SetMode),
      ObjectProperty<T>("Inner", SampleInnerTable(), &T::Inner),
      StringsProperty<T>("Lines", &T::Lines),
      TextProperty<T>("Caption", &T::Caption, &T::SetCaption),
      CharProperty<T>("Separator", u',', &T::Separator, &T::SetSeparator),
      CollectionProperty<T>("Items", SampleItemTable(), &T::Items),
      ReferenceProperty<T>("Peer", &T::Peer, &T::SetPeer),
      BooleanProperty<T>("Visible", true, &T::Visible, &T::SetVisible),
      SetProperty<T>("Options", {"opRead", "opWrite", "opRun", "opHide"}, 1u << opRead, &T::Options,
                     &T::SetOptions),
  };
  return table;
}

}  // namespace tarvik::stream_fixture
