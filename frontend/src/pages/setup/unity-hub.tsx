// The set-up step itself comes with its own change; until then it shows its name.
import { Card } from "@/components/ui/card";
import { tc } from "@/lib/i18n";

export function component() {
  return <Card className="m-auto p-6">{tc("setup:steps card:UnityHub")}</Card>;
}
