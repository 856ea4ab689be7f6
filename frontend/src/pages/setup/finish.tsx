import { Card } from "@/components/ui/card";
import { tc } from "@/lib/i18n";

export function component() {
  return <Card className="m-auto p-6">{tc("setup:finish:heading")}</Card>;
}
