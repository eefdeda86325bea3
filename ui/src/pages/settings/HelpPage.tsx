import { Globe, Mail } from "lucide-react";
import { Card, CardContent, CardDescription, CardHeader, CardTitle, ScreenHeading } from "@/components/ui";
import { SITE_URL, SUPPORT_EMAIL } from "./site";

export function HelpPage() {
  return (
    <div className="mx-auto flex max-w-[42rem] flex-col gap-6">
      <div>
        <ScreenHeading>Help</ScreenHeading>
        <p className="text-muted-foreground">Resources and support for Quivermantle</p>
      </div>
      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <Globe className="h-5 w-5" />
            Documentation
          </CardTitle>
          <CardDescription>Visit our website for guides and documentation</CardDescription>
        </CardHeader>
        <CardContent>
          <a
            href={SITE_URL}
            target="_blank"
            rel="noopener noreferrer"
            className="break-all text-primary underline-offset-2 hover:underline"
          >
            {SITE_URL}
          </a>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle className="flex items-center gap-2">
            <Mail className="h-5 w-5" />
            Contact Us
          </CardTitle>
          <CardDescription>Have questions or feedback? Reach out via email</CardDescription>
        </CardHeader>
        <CardContent>
          <span className="break-all select-all text-primary">{SUPPORT_EMAIL}</span>
        </CardContent>
      </Card>
    </div>
  );
}
