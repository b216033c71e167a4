#pragma once

#include "guardedglobalstatic.h"

#include <QList>

// The start-up registration list: components anywhere in the program put a
// creator for their process-wide object on it from a static initialiser, and
// start-up runs every creator once, right after the application object exists,
// without naming any of them.
//
// Creators are registered, and so run, in the order in which the static
// initialisers run. With our ELF tool chain that is link order: the object
// files of one library in the order of its sources, libraries in the order
// the program links them. A program fixes its start-up order there.
//
// Threads: filled during static initialisation and run on the main thread
// during start-up; nothing else touches the list, which has no lock.

// Makes (or finds) the object it stands for and returns it.
typedef void *(*SingletonCreator)();
typedef QList<SingletonCreator> SingletonCreatorList;

// The process-wide list: made by its first use, which is normally the first
// registration; null once the process clean-up has deleted it.
SingletonCreatorList *singletonCreators();

// Appends the creator, also when it is there already. A null list (process
// clean-up has run) is left alone.
void registerSingletonCreator(SingletonCreatorList *list, SingletonCreator creator);

// Calls every creator of the list, in order, on a copy taken at the start: a
// creator registered during the run is first called by the next run. Nothing
// guards against running twice; creators are meant to make their object once.
void initializeSingletons(SingletonCreatorList *list);

// A static object of this type registers a creator with the process-wide list.
struct SingletonCreatorRegistration
{
    explicit SingletonCreatorRegistration(SingletonCreator creator)
    {
        registerSingletonCreator(singletonCreators(), creator);
    }
};

// Registers the process-wide object of Type (GuardedGlobalStatic<Type>) for
// creation at start-up. Use once, at namespace scope, in the source file that
// defines Type; Type is a plain class name, without a namespace. The file must
// be linked as an object file (our subsystem libraries are object libraries)
// or its static initialiser would never run.
#define REGISTER_SINGLETON(Type)                                                         \
    namespace {                                                                          \
    void *createSingleton_##Type()                                                       \
    {                                                                                    \
        return GuardedGlobalStatic<Type>::instance();                                    \
    }                                                                                    \
    const SingletonCreatorRegistration registerSingleton_##Type(createSingleton_##Type); \
    }
