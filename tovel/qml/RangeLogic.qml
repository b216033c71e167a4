import QtQuick 2.15
import "private" as Private

Private.RangeLogic {
}
